/*
 * Reads and writes the rows of the `user` table, with paged listing, a text filter and totals.
 * List collects what ListEach streams, so both share one choice of query: a filtered search by
 * name, a newest-first read through newest_, or the plain newest-first query. The reading mode
 * given at construction decides whether newest_ exists and how the unfiltered total is found.
 * Errors of the database calls are passed on unchanged.
 */
#include "internal/repositories/user.hpp"

#include <utility>

#include "internal/repositories/newest_pages.hpp"
#include "internal/repositories/statement.hpp"
#include "platform/console/console.hpp"

namespace repositories {
namespace {

using detail::Params;

// A row read once gives its texts up to the record.
template <class RowT>
models::User FromRow(RowT&& row) {
  return detail::FromRow(std::forward<RowT>(row), models::kUserTable);
}

detail::Columns Columns(const mysql::Statements& db, const models::User& record) {
  return detail::ColumnsOf(db, record, models::kUserTable);
}

class userRepository final : public UserRepository {
 public:
  userRepository(std::shared_ptr<mysql::Statements> db, ListReading reading)
      : db_(std::move(db)), scaled_(reading == ListReading::kScaled) {
    // newest_ is filled exactly when scaled_ is true and neither changes afterwards, so ListEach
    // can test one and Total the other.
    if (scaled_) newest_.emplace("user");
  }

  core::Result<models::User> Create(models::User user) override {
    // One clock reading serves both fields, so a record that arrives with neither time set gets
    // equal created and updated times.
    timeutil::Time now = timeutil::NowMillis();
    // A time the caller has already set is kept. Both are filled before Columns reads the record,
    // so the row and the returned record carry them.
    if (user.CreatedAt.IsZero()) user.CreatedAt = now;
    if (user.UpdatedAt.IsZero()) user.UpdatedAt = now;
    detail::Columns c = Columns(*db_, user);
    if (auto done =
            db_->Write(c.InsertSQL("user"), c.Values(), mysql::Settle::ByKey(c.KeyCheck("user")));
        !done)
      return std::unexpected(done.error());
    return user;
  }

  core::Result<void> Delete(const std::string& id) override {
    return detail::DeleteByID(*db_, "user", id);
  }

  core::Result<models::User> Find(const std::string& id) override {
    static const std::string sql = detail::FirstSQL("user", "id = ?");
    auto row = db_->First(sql, Params{id});
    if (!row) return std::unexpected(row.error());
    return FromRow(std::move(*row));
  }

  core::Result<models::User> FindByUsername(const std::string& username) override {
    static const std::string sql = detail::FirstSQL("user", "username = ?");
    auto row = db_->First(sql, Params{username});
    if (!row) return std::unexpected(row.error());
    return FromRow(std::move(*row));
  }

  core::Result<std::vector<models::User>> List(const std::string& q, int64_t page,
                                               int64_t limit) override {
    std::vector<models::User> records;
    // The sink takes each record by value and moves it into the vector. If the read fails midway,
    // the records gathered so far are dropped and only the error is returned.
    auto read = ListEach(q, page, limit, [&](models::User record) -> core::Result<void> {
      records.push_back(std::move(record));
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return records;
  }

  core::Result<void> ListEach(const std::string& q, int64_t page, int64_t limit,
                              const RecordSink<models::User>& each) override {
    console::Trace("q", q);
    // The page is checked before any query is made, so a page or limit that PageSuffix refuses
    // costs no statement.
    auto suffix = detail::PageSuffix(page, limit);
    if (!suffix) return std::unexpected(suffix.error());
    // The row arrives as const, so FromRow cannot take its texts over as it does for the moved
    // rows in Find. What `each` returns is handed on to the code reading the rows.
    const mysql::RowSink record = [&](const mysql::Row& row) { return each(FromRow(row)); };
    core::Result<uint64_t> rows;
    if (!q.empty()) {
      // One pattern is bound twice, once for each LIKE, because every placeholder needs its own
      // parameter.
      std::string pattern = detail::Contains(q);
      rows = db_->QueryEach(
          "SELECT * FROM `user` WHERE name LIKE ? OR username LIKE ? ORDER BY name ASC" + *suffix,
          Params{pattern, pattern}, record);
    } else {
      console::Line(" query");
      // Stays empty when newest_ is absent, and then the plain query ordered by created_at runs.
      // Once filled, its result goes through EachOf to the same sink, so callers see records
      // delivered in one way.
      std::optional<core::Result<mysql::Rows>> newest;
      if (newest_) newest = newest_->Read(*db_, page, limit);
      rows = newest ? detail::EachOf(std::move(*newest), record)
                    : db_->QueryEach("SELECT * FROM `user` ORDER BY created_at DESC" + *suffix,
                                     Params{}, record);
    }
    if (!rows) return std::unexpected(rows.error());
    return {};
  }

  core::Result<int64_t> Total(const std::string& q) override {
    // In scaled mode the unfiltered total comes from the row count total looked up under the
    // table's name instead of a count(*) over `user`. A filter rules this out, since the matching
    // rows have to be counted.
    if (q.empty() && scaled_)
      return db_->Count(detail::RowCountTotalSQL(), Params{std::string("user")});
    if (q.empty()) return db_->Count("SELECT count(*) FROM `user`", Params{});
    // The pattern and the condition must stay the same as in ListEach, or the total would not
    // match the filtered pages.
    std::string pattern = detail::Contains(q);
    return db_->Count("SELECT count(*) FROM `user` WHERE name LIKE ? OR username LIKE ?",
                      Params{pattern, pattern});
  }

  core::Result<models::User> Update(models::User user) override {
    static const std::string find = detail::FirstSQL("user", "id=?");
    // The lookup comes first: its failure ends the update before a write, and its row supplies the
    // id for the statement.
    auto stored = db_->First(find, Params{user.ID});
    if (!stored) return std::unexpected(stored.error());
    // Unlike Create, this replaces whatever time the caller set. It must come before Columns reads
    // the record, so that the new time is both written and returned.
    user.UpdatedAt = timeutil::NowMillis();
    detail::Columns c = Columns(*db_, user);
    std::string sql = c.UpdateSQL("user", stored->Text("id"));
    if (auto done = db_->Write(sql, c.Values(), mysql::Settle::BySendingAgain()); !done)
      return std::unexpected(done.error());
    return user;
  }

 private:
  std::shared_ptr<mysql::Statements> db_;
  bool scaled_;
  std::optional<detail::NewestPages> newest_;  // LIST_SCALE
};

}  // namespace

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<mysql::Statements> db,
                                                  ListReading reading) {
  return std::make_shared<userRepository>(std::move(db), reading);
}

}  // namespace repositories
