/*
 * Reads and writes the rows of the `token` table and signs tokens with a key held beside the
 * database handle. Rows become records, and records become column lists, through one shared
 * description, models::kTokenTable, so the lookups and the writes agree on the columns. A failed
 * statement ends its method, and its error goes back unchanged in the core::Result.
 */
#include "internal/repositories/token.hpp"

#include <utility>

#include "internal/repositories/statement.hpp"
#include "platform/jwt/jwt.hpp"

namespace repositories {
namespace {

using detail::Params;

// A row read once gives its texts up to the record.
template <class RowT>
models::Token FromRow(RowT&& row) {
  return detail::FromRow(std::forward<RowT>(row), models::kTokenTable);
}

detail::Columns Columns(const mysql::Statements& db, const models::Token& record) {
  return detail::ColumnsOf(db, record, models::kTokenTable);
}

class tokenRepository final : public TokenRepository {
 public:
  tokenRepository(std::shared_ptr<mysql::Statements> db, std::string signing_key)
      : db_(std::move(db)), signingKey_(std::move(signing_key)) {}

  // created_at gets the current time in whole seconds; updated_at is left to its column default.
  core::Result<models::Token> Create(models::Token token) override {
    timeutil::Time now = timeutil::Now();
    // Clearing the nanoseconds cuts rather than rounds: 10:00:05.9 is stored as 10:00:05.
    now.nsec = 0;
    detail::Columns c = Columns(*db_, token);
    // The time goes into the column list and not into `token`, so the record returned below is the
    // one the caller passed, without this stamp.
    c.Value("created_at", now);
    // The insert is settled by a key check built from the same columns. Sending an INSERT a second
    // time is not harmless as repeating an UPDATE with equal values is, hence the different choice
    // in Update.
    if (auto done =
            db_->Write(c.InsertSQL("token"), c.Values(), mysql::Settle::ByKey(c.KeyCheck("token")));
        !done)
      return std::unexpected(done.error());
    return token;
  }

  core::Result<void> Delete(const std::string& id) override {
    return detail::DeleteByID(*db_, "token", id);
  }

  core::Result<models::Token> Find(const std::string& id) override {
    // Being static, the text is built on the first call and shared by later calls on every
    // instance; the id is bound separately.
    static const std::string sql = detail::FirstSQL("token", "id = ?");
    auto row = db_->First(sql, Params{id});
    if (!row) return std::unexpected(row.error());
    return FromRow(std::move(*row));
  }

  core::Result<models::Token> FindByRefreshToken(const std::string& user_id,
                                                 const std::string& refresh_token) override {
    // Both conditions must hold, so a row with this refresh token under another user_id does not
    // match.
    static const std::string sql = detail::FirstSQL("token", "user_id = ? AND refresh_token = ?");
    auto row = db_->First(sql, Params{user_id, refresh_token});
    if (!row) return std::unexpected(row.error());
    return FromRow(std::move(*row));
  }

  core::Result<std::string> Generate(const std::string& sub, int64_t expire_at) override {
    return jwt::Sign(signingKey_, sub, expire_at);
  }

  core::Result<models::Token> Update(models::Token token) override {
    static const std::string find = detail::FirstSQL("token", "id=?");
    // The row is looked up before anything is written; when the lookup fails, its error is
    // returned and no UPDATE is sent.
    auto stored = db_->First(find, Params{token.ID});
    if (!stored) return std::unexpected(stored.error());
    detail::Columns c = Columns(*db_, token);
    // The id comes from the stored row just read, not from the caller's token.ID.
    std::string sql = c.UpdateSQL("token", stored->Text("id"));
    if (auto done = db_->Write(sql, c.Values(), mysql::Settle::BySendingAgain()); !done)
      return std::unexpected(done.error());
    return token;
  }

 private:
  std::shared_ptr<mysql::Statements> db_;
  const std::string signingKey_;
};

}  // namespace

std::shared_ptr<TokenRepository> NewTokenRepository(std::shared_ptr<mysql::Statements> db,
                                                    std::string signing_key) {
  return std::make_shared<tokenRepository>(std::move(db), std::move(signing_key));
}

}  // namespace repositories
