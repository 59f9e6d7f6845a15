/*
 * Stores and reads the rows of the `quiz` table, with kQuizTable giving both the columns of a
 * write and the way back from a row to a record. Create and Update return the record they wrote,
 * including the time stamps set here. List and Total treat an empty program id as no filter, so a
 * total matches the list it belongs to. Errors from the database pass through to the caller
 * unchanged.
 */
#include "internal/repositories/quiz.hpp"

#include <utility>

#include "internal/repositories/statement.hpp"
#include "platform/console/console.hpp"

namespace repositories {
namespace {

using detail::Params;

// A row read once gives its texts up to the record.
template <class RowT>
models::Quiz FromRow(RowT&& row) {
  return detail::FromRow(std::forward<RowT>(row), models::kQuizTable);
}

// Takes the rows as an rvalue because their texts are moved into the records; the rows are not to
// be read afterwards.
std::vector<models::Quiz> FromRows(mysql::Rows&& rows) {
  return detail::FromRows(std::move(rows), models::kQuizTable);
}

detail::Columns Columns(const mysql::Statements& db, const models::Quiz& record) {
  return detail::ColumnsOf(db, record, models::kQuizTable);
}

class quizRepository final : public QuizRepository {
 public:
  explicit quizRepository(std::shared_ptr<mysql::Statements> db) : db_(std::move(db)) {}

  core::Result<models::Quiz> Create(models::Quiz quiz) override {
    timeutil::Time now = timeutil::NowMillis();
    // Only zero time stamps are filled in, so a caller can bring its own.
    if (quiz.CreatedAt.IsZero()) quiz.CreatedAt = now;
    if (quiz.UpdatedAt.IsZero()) quiz.UpdatedAt = now;
    detail::Columns c = Columns(*db_, quiz);
    // The key check looks the new row up by its id if the answer to the insert is lost. The id
    // comes from the caller; none is generated here.
    if (auto done =
            db_->Write(c.InsertSQL("quiz"), c.Values(), mysql::Settle::ByKey(c.KeyCheck("quiz")));
        !done)
      return std::unexpected(done.error());
    return quiz;
  }

  core::Result<void> Delete(const std::string& id) override {
    return detail::DeleteByID(*db_, "quiz", id);
  }

  core::Result<models::Quiz> Find(const std::string& id) override {
    static const std::string sql = detail::FirstSQL("quiz", "id = ?");
    auto row = db_->First(sql, Params{id});
    if (!row) return std::unexpected(row.error());
    return FromRow(std::move(*row));
  }

  core::Result<std::vector<models::Quiz>> List(const std::string& program_id, int64_t page,
                                               int64_t limit) override {
    console::Trace("program_id",
                   program_id.empty() ? std::string_view("none") : std::string_view(program_id));
    // Page 2 with a limit of 10 gives " LIMIT 10 OFFSET 10"; an offset that overflows ends the
    // call before any statement is sent.
    auto suffix = detail::PageSuffix(page, limit);
    if (!suffix) return std::unexpected(suffix.error());
    // Without a program the rows come in the database's own order.
    auto rows = program_id.empty()
                    ? db_->Query("SELECT * FROM `quiz`" + *suffix, Params{})
                    : db_->Query("SELECT * FROM `quiz` WHERE program_id = ? ORDER BY sequence ASC" +
                                     *suffix,
                                 Params{program_id});
    if (!rows) return std::unexpected(rows.error());
    return FromRows(std::move(*rows));
  }

  core::Result<int64_t> Total(const std::string& program_id) override {
    // Counts the questions of all programs, as List without a program reads them.
    if (program_id.empty()) return db_->Count("SELECT count(*) FROM `quiz`", Params{});
    return db_->Count("SELECT count(*) FROM `quiz` WHERE program_id = ?", Params{program_id});
  }

  core::Result<models::Quiz> Update(models::Quiz quiz) override {
    static const std::string find = detail::FirstSQL("quiz", "id=?");
    // An id without a row ends the update here, with nothing written.
    auto stored = db_->First(find, Params{quiz.ID});
    if (!stored) return std::unexpected(stored.error());
    // Set after the read and before the columns are collected, because ColumnsOf takes the values
    // as they are at that moment.
    quiz.UpdatedAt = timeutil::NowMillis();
    detail::Columns c = Columns(*db_, quiz);
    // Appends the stored id as the last value, for the WHERE, so it has to come before the Write
    // that sends c.Values().
    std::string sql = c.UpdateSQL("quiz", stored->Text("id"));
    if (auto done = db_->Write(sql, c.Values(), mysql::Settle::BySendingAgain()); !done)
      return std::unexpected(done.error());
    return quiz;
  }

 private:
  std::shared_ptr<mysql::Statements> db_;
};

}  // namespace

std::shared_ptr<QuizRepository> NewQuizRepository(std::shared_ptr<mysql::Statements> db) {
  return std::make_shared<quizRepository>(std::move(db));
}

}  // namespace repositories
