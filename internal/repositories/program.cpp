/*
 * Stores and reads the rows of the `program` table, with kProgramTable giving both the columns of
 * a write and the way back from a row to a record. List collects what ListEach hands over, so the
 * two give the same page. ListEach and Total build their condition with the same Select and so
 * agree on which rows match. With kScaled, an unfiltered total comes from the row counts and
 * unfiltered pages after the first come from NewestPages; everything else runs the plain
 * statements.
 */
#include "internal/repositories/program.hpp"

#include <utility>

#include "internal/repositories/newest_pages.hpp"
#include "internal/repositories/statement.hpp"
#include "platform/console/console.hpp"

namespace repositories {
namespace {

using detail::Params;

// A row read once gives its texts up to the record.
template <class RowT>
models::Program FromRow(RowT&& row) {
  return detail::FromRow(std::forward<RowT>(row), models::kProgramTable);
}

detail::Columns Columns(const mysql::Statements& db, const models::Program& record) {
  return detail::ColumnsOf(db, record, models::kProgramTable);
}

// The catalogue filter: the search text first, else the tag, else everything.
struct Filter {
  // Begins with a space so that it can follow the table name directly. Empty means unfiltered,
  // which ListEach and Total test before taking the scaled path.
  std::string where;
  Params params;
};

// A non-empty q wins and the tag is then ignored: q "go" with tag "web" binds "%go%" three times,
// once per LIKE, and "web" not at all.
Filter Select(const std::string& q, const std::string& tag) {
  if (!q.empty()) {
    std::string pattern = detail::Contains(q);
    return {" WHERE subject LIKE ? OR course LIKE ? OR tags LIKE ?",
            Params{pattern, pattern, pattern}};
  }
  if (!tag.empty()) return {" WHERE tags LIKE ?", Params{detail::Contains(tag)}};
  return {};
}

class programRepository final : public ProgramRepository {
 public:
  programRepository(std::shared_ptr<mysql::Statements> db, ListReading reading)
      : db_(std::move(db)), scaled_(reading == ListReading::kScaled) {
    // Built in place because NewestPages holds a mutex through its bookmarks and can be neither
    // copied nor moved.
    if (scaled_) newest_.emplace("program");
  }

  core::Result<models::Program> Create(models::Program program) override {
    timeutil::Time now = timeutil::NowMillis();
    // Time stamps set by the caller are kept; zero ones take the same `now`, so a record that
    // arrives with neither gets two equal stamps.
    if (program.CreatedAt.IsZero()) program.CreatedAt = now;
    if (program.UpdatedAt.IsZero()) program.UpdatedAt = now;
    detail::Columns c = Columns(*db_, program);
    // The key check selects by the record's id to find out whether an insert whose answer was lost
    // went through. No id is generated here, so the caller has to set it.
    if (auto done = db_->Write(c.InsertSQL("program"), c.Values(),
                               mysql::Settle::ByKey(c.KeyCheck("program")));
        !done)
      return std::unexpected(done.error());
    return program;
  }

  core::Result<void> Delete(const std::string& id) override {
    return detail::DeleteByID(*db_, "program", id);
  }

  core::Result<models::Program> Find(const std::string& id) override {
    static const std::string sql = detail::FirstSQL("program", "id = ?");
    auto row = db_->First(sql, Params{id});
    if (!row) return std::unexpected(row.error());
    return FromRow(std::move(*row));
  }

  core::Result<std::vector<models::Program>> List(const std::string& q, const std::string& tag,
                                                  int64_t page, int64_t limit) override {
    std::vector<models::Program> records;
    // This sink never fails, so an error here comes from the paging or the read. Records collected
    // before an error are dropped with it.
    auto read = ListEach(q, tag, page, limit, [&](models::Program record) -> core::Result<void> {
      records.push_back(std::move(record));
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return records;
  }

  core::Result<void> ListEach(const std::string& q, const std::string& tag, int64_t page,
                              int64_t limit, const RecordSink<models::Program>& each) override {
    console::Trace("q", q);
    // Computed before either path is chosen, so an offset that overflows is an error for both and
    // no statement is sent.
    auto suffix = detail::PageSuffix(page, limit);
    if (!suffix) return std::unexpected(suffix.error());
    if (!q.empty())
      console::Trace(" 1 q", q);
    else if (!tag.empty())
      console::Trace(" tag", tag);
    else
      console::Line(" query");
    Filter filter = Select(q, tag);
    // The row is const here, so the record copies its texts instead of taking them.
    const mysql::RowSink record = [&](const mysql::Row& row) { return each(FromRow(row)); };
    std::optional<core::Result<mysql::Rows>> newest;
    // Read answers nullopt for the first page and for a limit of zero or less, and the plain
    // statement then runs. An error it returns is final and is not tried again that way.
    if (newest_ && filter.where.empty()) newest = newest_->Read(*db_, page, limit);
    auto rows = newest ? detail::EachOf(std::move(*newest), record)
                       : db_->QueryEach("SELECT * FROM `program`" + filter.where +
                                            " ORDER BY created_at DESC" + *suffix,
                                        filter.params, record);
    if (!rows) return std::unexpected(rows.error());
    return {};
  }

  core::Result<int64_t> Total(const std::string& q, const std::string& tag) override {
    Filter filter = Select(q, tag);
    // The row counts are kept per table, not per search, so only an unfiltered total can use them.
    if (scaled_ && filter.where.empty())
      return db_->Count(detail::RowCountTotalSQL(), Params{std::string("program")});
    return db_->Count("SELECT count(*) FROM `program`" + filter.where, filter.params);
  }

  core::Result<models::Program> Update(models::Program program) override {
    static const std::string find = detail::FirstSQL("program", "id=?");
    // Reading first makes an unknown id an error instead of an UPDATE that matches no row.
    auto stored = db_->First(find, Params{program.ID});
    if (!stored) return std::unexpected(stored.error());
    // Replaces whatever the caller sent. The other columns are written from `program` as it
    // stands, not merged with the stored row, so the caller has to pass a complete record.
    program.UpdatedAt = timeutil::NowMillis();
    detail::Columns c = Columns(*db_, program);
    // UpdateSQL also appends the stored id to the values, so it has to run before Write is given
    // c.Values().
    std::string sql = c.UpdateSQL("program", stored->Text("id"));
    if (auto done = db_->Write(sql, c.Values(), mysql::Settle::BySendingAgain()); !done)
      return std::unexpected(done.error());
    return program;
  }

 private:
  std::shared_ptr<mysql::Statements> db_;
  bool scaled_;
  std::optional<detail::NewestPages> newest_;  // LIST_SCALE
};

}  // namespace

std::shared_ptr<ProgramRepository> NewProgramRepository(std::shared_ptr<mysql::Statements> db,
                                                        ListReading reading) {
  return std::make_shared<programRepository>(std::move(db), reading);
}

}  // namespace repositories
