// The scaled list reading (LIST_SCALE) against the counting one on the same
// random data: after rounds of concurrent creates, deletes and moves, random
// pages, limits and filters give the same bodies (read afresh, again, and the
// page after), and the kept totals equal count(*).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal/controllers/answer.hpp"
#include "internal/controllers/paging.hpp"
#include "internal/database/database.hpp"
#include "internal/repositories/program.hpp"
#include "internal/repositories/user.hpp"
#include "tests/integration/database/harness.hpp"

namespace {

using support::TestDb;

constexpr const char* kDatabase = "quiz_scaled_lists";
constexpr int kSeeded = 2500;  // rows per table before the row counts exist
const std::vector<std::string> kWords = {"alpha", "beta", "gamma", "delta", "omega", "kappa"};

// A distinct creation time per row, so that the order of a page never rests on ties.
// The zone is UTC, so the DATETIME text is the UTC wall clock.
timeutil::Time Stamp(int64_t n) {
  timeutil::Time t = timeutil::DateUTC(2024, 1, 1);
  t.unix += n;
  return t;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string StampSQL(int64_t n) {
  const timeutil::Civil c = timeutil::ToCivil(Stamp(n));
  char text[40];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:%02d:%02d'", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

class ScaledLists : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dbtest::SetZone("UTC");
    const std::string dsn = TestDb::Recreate(kDatabase);
    dbtest::CaptureStdout quiet;
    database::Init(dsn);
    database::AutoMigrate();
    counting_db_ = database::DB;
    scaled_db_ = database::ConnectDB(dsn);
    recorder_ = std::make_unique<dbtest::Recorder>(*scaled_db_);
    Seed(0, kSeeded);
    ASSERT_TRUE(database::MigrateRowCounts(*scaled_db_).has_value());
    counting_programs_ = repositories::NewProgramRepository(counting_db_);
    counting_users_ = repositories::NewUserRepository(counting_db_);
    scaled_programs_ = repositories::NewProgramRepository(scaled_db_, repositories::ListReading::kScaled);
    scaled_users_ = repositories::NewUserRepository(scaled_db_, repositories::ListReading::kScaled);
  }

  // Rows [from, from + count) of both tables, written by SQL as the service shapes them.
  static void Seed(int from, int count) {
    std::mt19937 rng(from + 1);
    std::vector<int64_t> order(count);
    for (int i = 0; i < count; ++i) order[i] = from + i;
    std::shuffle(order.begin(), order.end(), rng);
    std::string programs, users;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(from + i);
      const std::string word = kWords[rng() % kWords.size()];
      const std::string tags = "[\"" + kWords[rng() % kWords.size()] + "\"]";
      programs += std::string(i ? "," : "") + "(" + Quoted("p" + n) + ",'course'," + Quoted(word + " subject " + n) +
                  ",'content'," + Quoted(tags) + "," + Quoted(tags) + ",'on','2024-01-01'," +
                  StampSQL(order[i]) + "," + StampSQL(order[i]) + ")";
      users += std::string(i ? "," : "") + "(" + Quoted("u" + n) + "," + Quoted("user" + n) + "," +
               Quoted(word + " name") + ",1,'$2a$10$hash'," + StampSQL(order[i]) + "," + StampSQL(order[i]) + ")";
    }
    TestDb::Exec(kDatabase,
                 "INSERT INTO `program` (`id`,`course`,`subject`,`content`,`tag`,`tags`,`status`,`publish_at`,"
                 "`updated_at`,`created_at`) VALUES " + programs);
    TestDb::Exec(kDatabase, "INSERT INTO `user` (`id`,`username`,`name`,`score`,`password`,`updated_at`,"
                            "`created_at`) VALUES " + users);
  }

  static int64_t CountStar(const std::string& table) {
    return std::stoll(TestDb::Scalar(kDatabase, "SELECT count(*) FROM `" + table + "`"));
  }

  static inline std::shared_ptr<mysql::DB> counting_db_, scaled_db_;
  static inline std::unique_ptr<dbtest::Recorder> recorder_;
  static inline std::shared_ptr<repositories::ProgramRepository> counting_programs_, scaled_programs_;
  static inline std::shared_ptr<repositories::UserRepository> counting_users_, scaled_users_;
};

// One list request as the controllers answer it: the body, or the error text.
struct Request {
  std::string q, tag;
  controllers::Paging paging;
};

template <class List, class Total>
std::string Body(List list, Total total, const Request& r, auto envelope) {
  auto rows = list();
  if (!rows) return "error: " + rows.error().message;
  auto counted = total();
  if (!counted) return "error: " + counted.error().message;
  return controllers::ToJSON(controllers::MakeEnvelope<decltype(envelope)>(std::move(*rows), *counted, r.paging));
}

std::string ProgramBody(repositories::ProgramRepository& repo, const Request& r) {
  return Body([&] { return repo.List(r.q, r.tag, r.paging.page, r.paging.limit); },
              [&] { return repo.Total(r.q, r.tag); }, r, models::ProgramListResponse{});
}

std::string UserBody(repositories::UserRepository& repo, const Request& r) {
  return Body([&] { return repo.List(r.q, r.paging.page, r.paging.limit); }, [&] { return repo.Total(r.q); }, r,
              models::UserListResponse{});
}

// Random requests: mostly unfiltered (the scaled reading), pages from the first
// to past the last, page sizes from 1 to more than a page of the table.
std::vector<Request> RandomRequests(std::mt19937& rng, int64_t rows, bool with_tag, int count) {
  const int64_t limits[] = {1, 3, 10, 10, 25, 100, 1000};
  std::vector<Request> out;
  for (int i = 0; i < count; ++i) {
    Request r;
    const unsigned filter = rng() % 6;
    if (filter == 0) r.q = kWords[rng() % kWords.size()];
    if (filter == 1 && with_tag) r.tag = kWords[rng() % kWords.size()];
    r.paging.limit = limits[rng() % std::size(limits)];
    const int64_t pages = rows / r.paging.limit + 2;
    r.paging.page = rng() % 4 == 0 ? 1 + static_cast<int64_t>(rng() % 3) : 1 + static_cast<int64_t>(rng() % pages);
    out.push_back(r);
  }
  return out;
}

// The first request whose bodies differ between the two readings.
struct Difference {
  std::string request, scaled, counting;
};

TEST_F(ScaledLists, AgreeWithCountingUnderConcurrentWrites) {
  std::mt19937 rng(7);
  std::atomic<int64_t> next_stamp{10 * kSeeded};
  std::atomic<int> write_failures{0}, read_failures{0};
  std::mutex ids_mu;
  std::vector<std::string> program_ids, user_ids;
  for (int i = 0; i < kSeeded; ++i) {
    program_ids.push_back("p" + std::to_string(i));
    user_ids.push_back("u" + std::to_string(i));
  }

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto quiet = std::make_unique<dbtest::CaptureStdout>();  // the repositories' trace lines
    // Writers create and delete through both readings' repositories while a
    // reader pages through the scaled lists.
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        std::mt19937 local(round * 10 + w);
        auto& programs = w % 2 ? *scaled_programs_ : *counting_programs_;
        auto& users = w % 2 ? *scaled_users_ : *counting_users_;
        for (int op = 0; op < 60; ++op) {
          const std::string n = std::to_string(round) + "-" + std::to_string(w) + "-" + std::to_string(op);
          const bool create = local() % 3 != 0;
          std::string victim;
          if (!create) {
            std::lock_guard lock(ids_mu);
            auto& ids = op % 2 ? program_ids : user_ids;
            if (!ids.empty()) {
              const size_t at = local() % ids.size();
              victim = ids[at];
              ids.erase(ids.begin() + at);
            }
          }
          bool ok = true;
          if (op % 2) {
            if (create) {
              models::Program p;
              p.ID = "w" + n;
              p.Subject = kWords[local() % kWords.size()] + " written " + n;
              p.Status = "on";
              p.CreatedAt = p.UpdatedAt = Stamp(next_stamp++);
              ok = programs.Create(p).has_value();
              std::lock_guard lock(ids_mu);
              program_ids.push_back(p.ID);
            } else if (!victim.empty() && local() % 2) {
              ok = programs.Delete(victim).has_value();
            } else if (!victim.empty()) {
              // Moved to the newest or the oldest end of the list, with a creation time of its own.
              auto found = programs.Find(victim);
              ok = found.has_value();
              if (ok) {
                const int64_t stamp = next_stamp++;
                found->CreatedAt = Stamp(local() % 2 ? stamp : -stamp);
                ok = programs.Update(*found).has_value();
              }
              std::lock_guard lock(ids_mu);
              program_ids.push_back(victim);
            }
          } else {
            if (create) {
              models::User u;
              u.ID = "w" + n;
              u.Username = "writer" + n;
              u.Name = kWords[local() % kWords.size()] + " writer";
              u.Password = "$2a$10$hash";
              u.CreatedAt = u.UpdatedAt = Stamp(next_stamp++);
              ok = users.Create(u).has_value();
              std::lock_guard lock(ids_mu);
              user_ids.push_back(u.ID);
            } else if (!victim.empty()) {
              ok = users.Delete(victim).has_value();
            }
          }
          if (!ok) ++write_failures;
        }
      });
    }
    std::thread reader([&] {
      std::mt19937 local(round);
      while (writing) {
        for (const Request& r : RandomRequests(local, kSeeded, true, 5)) {
          if (ProgramBody(*scaled_programs_, r).starts_with("error")) ++read_failures;
          if (UserBody(*scaled_users_, r).starts_with("error")) ++read_failures;
        }
      }
    });
    for (auto& t : writers) t.join();
    writing = false;
    reader.join();

    const int64_t programs = CountStar("program"), users = CountStar("user");
    const int64_t program_total = scaled_programs_->Total("", "").value(), user_total = scaled_users_->Total("").value();
    // Each request afresh, then the page after it and the request again, which
    // start at rows the first reading saw.
    std::optional<Difference> difference;
    auto compare = [&](const std::string& list, const Request& r, auto body, auto& scaled, auto& counting) {
      for (const Request& asked : {r, Request{r.q, r.tag, {r.paging.page + 1, r.paging.limit}}, r}) {
        if (difference) return;
        std::string a = body(*scaled, asked), b = body(*counting, asked);
        if (a == b) continue;
        difference = {list + " q=" + asked.q + " tag=" + asked.tag + " page=" + std::to_string(asked.paging.page) +
                          " limit=" + std::to_string(asked.paging.limit),
                      a, b};
      }
    };
    for (const Request& r : RandomRequests(rng, programs, true, 120))
      compare("program", r, ProgramBody, scaled_programs_, counting_programs_);
    for (const Request& r : RandomRequests(rng, users, false, 120))
      compare("user", r, UserBody, scaled_users_, counting_users_);
    quiet.reset();

    ASSERT_EQ(write_failures, 0);
    ASSERT_EQ(read_failures, 0);
    EXPECT_EQ(program_total, programs);
    EXPECT_EQ(user_total, users);
    if (difference) {
      ADD_FAILURE() << difference->request << "\nscaled:   " << difference->scaled.substr(0, 2000)
                    << "\ncounting: " << difference->counting.substr(0, 2000);
      return;
    }
  }

  // The scaled reading was taken, not only the counting one.
  int totals = 0, deferred = 0, bookmarked = 0;
  for (const std::string& sql : recorder_->Take()) {
    totals += sql.find("FROM `row_count`") != std::string::npos;
    deferred += sql.find("JOIN (SELECT `id`") != std::string::npos;
    bookmarked += sql.find("FORCE INDEX") != std::string::npos;
  }
  EXPECT_GT(totals, 100);
  EXPECT_GT(deferred, 100);
  EXPECT_GT(bookmarked, 100);
}

// A page read after a write, by this process or any other, is the page of the
// rows as they are now; a write that leaves the order alone keeps the bookmarks.
TEST_F(ScaledLists, PagesAfterBookmarksFollowEveryWrite) {
  auto at = [](int offset) {
    return Quoted(TestDb::Scalar(kDatabase, "SELECT id FROM `program` ORDER BY created_at DESC, id DESC LIMIT 1 "
                                            "OFFSET " + std::to_string(offset)));
  };
  const std::string columns = "INSERT INTO `program` (`id`,`subject`,`status`,`created_at`) VALUES ";
  struct Write {
    std::string name, sql;
    bool moves;  // whether the order of the list changes
  };
  const std::vector<Write> writes = {
      {"a newest row", columns + "('b1','newest','on'," + StampSQL(100 * kSeeded) + ")", true},
      {"an oldest row", columns + "('b2','oldest','on'," + StampSQL(-100 * kSeeded) + ")", true},
      {"a row before the page removed", "DELETE FROM `program` WHERE id = " + at(3), true},
      {"a row before the page moved past it",
       "UPDATE `program` SET created_at = " + StampSQL(-100 * kSeeded - 1) + " WHERE id = " + at(5), true},
      {"a row of the page moved before it",
       "UPDATE `program` SET created_at = " + StampSQL(100 * kSeeded + 1) + " WHERE id = " + at(62), true},
      {"a row of the page renamed", "UPDATE `program` SET subject = 'renamed' WHERE id = " + at(61), false},
  };
  dbtest::CaptureStdout quiet;
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    const Request page{"", "", {7, 10}}, next{"", "", {8, 10}};
    ASSERT_EQ(ProgramBody(*scaled_programs_, page), ProgramBody(*counting_programs_, page));
    TestDb::Exec(kDatabase, write.sql);
    (void)recorder_->Take();
    EXPECT_EQ(ProgramBody(*scaled_programs_, page), ProgramBody(*counting_programs_, page));
    EXPECT_EQ(ProgramBody(*scaled_programs_, next), ProgramBody(*counting_programs_, next));
    int deferred = 0;
    for (const std::string& sql : recorder_->Take()) deferred += sql.find("JOIN (SELECT `id`") != std::string::npos;
    EXPECT_EQ(deferred, write.moves ? 1 : 0) << "the page read after the write skipped its offset";
  }
}

// The connection speaks utf8 (three bytes at most), so an id with a character
// beyond it reaches the service as "?": such a row cannot mark where a page starts.
TEST_F(ScaledLists, IdsBeyondTheConnectionCharacterSetPageAlike) {
  std::string rows;
  for (int k = 0; k < 20; ++k)
    rows += std::string(k ? "," : "") + "('e\xF0\x9F\x98\x80" + std::to_string(k) + "','wide','on'," +
            StampSQL(200 * kSeeded + k) + ")";
  TestDb::Exec(kDatabase, "INSERT INTO `program` (`id`,`subject`,`status`,`created_at`) VALUES " + rows);
  dbtest::CaptureStdout quiet;
  for (int64_t page : {2, 2, 3, 2}) {
    const Request r{"", "", {page, 10}};
    EXPECT_EQ(ProgramBody(*scaled_programs_, r), ProgramBody(*counting_programs_, r)) << "page " << page;
  }
}

// Counts set up before order changes were counted (no `changes` column, triggers
// that keep `n` only) are brought up to date at the next start, totals intact.
TEST_F(ScaledLists, OlderCountsAreUpgraded) {
  for (std::string table : {"program", "user"}) {
    TestDb::Exec(kDatabase, "DROP TRIGGER `" + table + "_row_count_update`");
    for (auto [event, change] : {std::pair{"insert", "+"}, std::pair{"delete", "-"}})
      TestDb::Exec(kDatabase, "CREATE OR REPLACE TRIGGER `" + table + "_row_count_" + event + "` AFTER " + event +
                                  " ON `" + table + "` FOR EACH ROW UPDATE `row_count` SET `n` = `n` " + change +
                                  " 1 WHERE `table_name` = '" + table + "' AND `shard` = CONNECTION_ID() % 64");
  }
  TestDb::Exec(kDatabase, "ALTER TABLE `row_count` DROP COLUMN `changes`");
  Seed(200000, 5);
  ASSERT_TRUE(database::MigrateRowCounts(*scaled_db_).has_value());
  EXPECT_EQ(TestDb::Scalar(kDatabase, "SELECT count(*) FROM information_schema.triggers WHERE trigger_schema = "
                                      "DATABASE() AND action_statement LIKE '%`changes`%'"),
            "6");
  const std::string version = "SELECT SUM(`changes`) FROM `row_count` WHERE `table_name` = 'program'";
  const int64_t before = std::stoll(TestDb::Scalar(kDatabase, version));
  Seed(300000, 2);
  EXPECT_EQ(std::stoll(TestDb::Scalar(kDatabase, version)), before + 2);
  EXPECT_EQ(scaled_programs_->Total("", "").value(), CountStar("program"));
  EXPECT_EQ(scaled_users_->Total("").value(), CountStar("user"));
}

TEST_F(ScaledLists, SettingUpTheCountsAgainKeepsTheTotals) {
  const int64_t programs = CountStar("program"), users = CountStar("user");
  ASSERT_TRUE(database::MigrateRowCounts(*scaled_db_).has_value());
  Seed(100000, 10);  // rows written by SQL count too: the triggers see every insert
  TestDb::Exec(kDatabase, "DELETE FROM `program` WHERE `id` IN ('p100000','p100001','p100002')");
  EXPECT_EQ(scaled_programs_->Total("", "").value(), programs + 7);
  EXPECT_EQ(scaled_users_->Total("").value(), users + 10);
  EXPECT_EQ(scaled_programs_->Total("", "").value(), CountStar("program"));
}

}  // namespace
