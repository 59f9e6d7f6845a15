// The database ceiling: the service's statements issued from a bare Connector/C
// client at a given concurrency, with no HTTP, JSON or pool in between.
//   db_ceiling --port N --db NAME --threads T --seconds S --mode pk|list|search|quiz|users|insert
// Prints "ops_per_sec <value>".
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Main reads the flags into these settings, loads the row ids on a setup connection, then starts
// one worker per thread, each with its own connection and its own prepared statements. A worker
// repeats the operation its mode names until the shared stop flag is set, then adds its count to
// the shared total. Main sleeps for the requested seconds, sets the flag, joins the workers and
// divides the total by the elapsed time. An operation is one statement for pk and insert, and a
// page statement followed by its count for list, search, quiz and users.
struct Options {
  unsigned port = 3306;
  std::string db = "quiz_bench";
  unsigned threads = 64;
  double seconds = 10;
  std::string mode = "pk";
  std::string word = "alpha";
};

// Opens a connection that the caller must close with mysql_close. A failure ends the whole
// process, so no run goes on with fewer connections than were asked for.
MYSQL* Connect(const Options& o) {
  MYSQL* c = mysql_init(nullptr);
  // The option is read through a pointer, so the protocol needs a variable of its own. It forces
  // TCP and rules out the local socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(c, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(c, "127.0.0.1", "tavolen", nullptr, o.db.c_str(), o.port, nullptr, 0)) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(c));
    std::exit(1);
  }
  mysql_query(c, "SET NAMES utf8");
  return c;
}

// Returns the first column of every row as text, with a NULL turned into an empty string. The
// statement must be one that yields a result set, and an SQL error ends the process.
std::vector<std::string> Column(MYSQL* c, const char* sql) {
  std::vector<std::string> out;
  if (mysql_query(c, sql) != 0) {
    std::fprintf(stderr, "%s: %s\n", sql, mysql_error(c));
    std::exit(1);
  }
  // Storing the whole result on the client leaves the connection free for the next query.
  MYSQL_RES* res = mysql_store_result(c);
  while (MYSQL_ROW row = mysql_fetch_row(res)) out.emplace_back(row[0] ? row[0] : "");
  mysql_free_result(res);
  return out;
}

// A prepared statement whose string parameters are bound per call; all rows are fetched.
struct Stmt {
  MYSQL_STMT* stmt;
  // Prepares the statement once, so that each Run only sends parameters and executes. The
  // connection must stay open for as long as the statement is used, and SQL that cannot be
  // prepared ends the process.
  explicit Stmt(MYSQL* c, const std::string& sql) : stmt(mysql_stmt_init(c)) {
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
      std::fprintf(stderr, "prepare %s: %s\n", sql.c_str(), mysql_stmt_error(stmt));
      std::exit(1);
    }
  }
  // Executes once with one string per placeholder, in order, and reads the rows to the end. The
  // size of params must equal the number of question marks in the SQL. Returns false when the
  // execution fails.
  bool Run(const std::vector<std::string>& params) {
    std::vector<MYSQL_BIND> binds(params.size());
    // Sized in full before the loop, because each bind keeps a pointer to its element and a later
    // growth would move them.
    std::vector<unsigned long> lengths(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      // Zeroing leaves is_null unset, so every parameter is sent as a non-NULL value.
      std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
      lengths[i] = params[i].size();
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      // The bind structure has one non-const pointer for input and output alike; for a parameter
      // the library only reads through it. The strings must live until the execution below.
      binds[i].buffer = const_cast<char*>(params[i].data());
      binds[i].buffer_length = lengths[i];
      binds[i].length = &lengths[i];
    }
    // A statement without placeholders, such as the list page, has nothing to bind.
    if (!binds.empty()) mysql_stmt_bind_param(stmt, binds.data());
    if (mysql_stmt_execute(stmt) != 0) return false;
    // An INSERT has no result columns and skips the fetch; a SELECT has at least one, even when it
    // matches no row.
    if (mysql_stmt_field_count(stmt) > 0) {
      // Fetch every row into throwaway buffers, as a real client would read them.
      MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
      unsigned n = mysql_num_fields(meta);
      std::vector<MYSQL_BIND> out(n);
      // One 2048-byte buffer per column, used again for every row. A longer value is cut to fit,
      // which does no harm as the contents are never looked at.
      std::vector<std::vector<char>> bufs(n, std::vector<char>(2048));
      std::vector<unsigned long> lens(n);
      std::vector<char> nulls(n);
      for (unsigned i = 0; i < n; ++i) {
        std::memset(&out[i], 0, sizeof(MYSQL_BIND));
        // Asking for strings makes the client convert numbers and dates to text, so one kind of
        // buffer serves every column type.
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].buffer = bufs[i].data();
        out[i].buffer_length = bufs[i].size();
        out[i].length = &lens[i];
        out[i].is_null = reinterpret_cast<my_bool*>(&nulls[i]);
      }
      mysql_stmt_bind_result(stmt, out.data());
      while (true) {
        int r = mysql_stmt_fetch(stmt);
        // 1 is an error and MYSQL_NO_DATA the end of the rows. Both 0 and MYSQL_DATA_TRUNCATED
        // mean that a row has come, so the loop goes on.
        if (r == 1 || r == MYSQL_NO_DATA) break;
      }
      mysql_free_result(meta);
      // The rows are not stored on the client, so the result has to be finished before the same
      // connection can carry another statement, such as the count that follows a page.
      mysql_stmt_free_result(stmt);
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Flags and values are taken in pairs: a last flag without a value is left out, and an unknown
  // flag is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") o.port = std::stoul(v);
    else if (k == "--db") o.db = v;
    else if (k == "--threads") o.threads = std::stoul(v);
    else if (k == "--seconds") o.seconds = std::stod(v);
    else if (k == "--mode") o.mode = v;
    else if (k == "--word") o.word = v;
  }
  // Called before any worker exists, because the library's global set-up is not thread-safe.
  mysql_library_init(0, nullptr, nullptr);
  MYSQL* setup = Connect(o);
  std::vector<std::string> ids = Column(setup, "SELECT id FROM program");
  // Only programs that have quizzes are picked from, so that the quiz mode looks up ids with rows
  // behind them.
  std::vector<std::string> quiz_programs = Column(setup, "SELECT DISTINCT program_id FROM quiz");
  mysql_close(setup);

  std::atomic<bool> stop{false};
  std::atomic<long> ops{0}, failures{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < o.threads; ++t) {
    // The thread number is captured by value since the loop goes on changing it. Everything else
    // is captured by reference and outlives the workers, which main joins before it returns.
    workers.emplace_back([&, t] {
      mysql_thread_init();
      MYSQL* c = Connect(o);
      // Seeding with the thread number gives each worker its own sequence of picks, and the same
      // one in every run.
      std::mt19937 rng(t);
      const std::string pk = "SELECT * FROM `program` WHERE id = ? ORDER BY `program`.`id` LIMIT 1";
      const std::string list = "SELECT * FROM `program` ORDER BY created_at DESC LIMIT 10";
      const std::string count = "SELECT count(*) FROM `program`";
      // The offset of 10 asks for the second page of ten rows, so the server has to find and pass
      // over the first.
      const std::string search =
          "SELECT * FROM `program` WHERE subject LIKE ? OR course LIKE ? OR tags LIKE ? ORDER BY created_at DESC LIMIT 10 OFFSET 10";
      const std::string search_count =
          "SELECT count(*) FROM `program` WHERE subject LIKE ? OR course LIKE ? OR tags LIKE ?";
      const std::string quiz = "SELECT * FROM `quiz` WHERE program_id = ? ORDER BY sequence ASC LIMIT 20";
      const std::string quiz_count = "SELECT count(*) FROM `quiz` WHERE program_id = ?";
      const std::string users = "SELECT * FROM `user` ORDER BY created_at DESC LIMIT 10";
      const std::string user_count = "SELECT count(*) FROM `user`";
      const std::string insert =
          "INSERT INTO `program` (`id`,`course`,`subject`,`content`,`tag`,`tags`,`status`,`publish_at`,`updated_at`,`created_at`) VALUES (?,?,?,?,?,?,?,?,?,?)";
      // Just the statement of the chosen mode is prepared on this connection, before the loop
      // starts.
      Stmt s1(c, o.mode == "pk" ? pk : o.mode == "list" ? list : o.mode == "search" ? search
                 : o.mode == "quiz" ? quiz : o.mode == "users" ? users : insert);
      // The second statement is the total that goes with a page of rows. It stays null for pk and
      // insert, whose branches do not touch it.
      std::unique_ptr<Stmt> s2;
      if (o.mode == "list") s2 = std::make_unique<Stmt>(c, count);
      if (o.mode == "search") s2 = std::make_unique<Stmt>(c, search_count);
      if (o.mode == "quiz") s2 = std::make_unique<Stmt>(c, quiz_count);
      if (o.mode == "users") s2 = std::make_unique<Stmt>(c, user_count);
      // The word "alpha" becomes "%alpha%", which matches anywhere in the column; the leading
      // wildcard keeps an ordinary index from narrowing the search.
      const std::string pattern = "%" + o.word + "%";
      // Counted locally and added to the shared total once at the end, so that the workers do not
      // contend for one atomic on every operation.
      long n = 0;
      // Relaxed order is enough: the flag only ends the loop and publishes no other data, and the
      // joins make the final counts visible to main.
      while (!stop.load(std::memory_order_relaxed)) {
        bool ok = true;
        if (o.mode == "pk") {
          ok = s1.Run({ids[rng() % ids.size()]});
        } else if (o.mode == "search") {
          // The page and its count make one operation. If the page fails, the count is not sent
          // and the pair is one failure.
          ok = s1.Run({pattern, pattern, pattern}) && s2->Run({pattern, pattern, pattern});
        } else if (o.mode == "quiz") {
          const std::string& p = quiz_programs[rng() % quiz_programs.size()];
          ok = s1.Run({p}) && s2->Run({p});
        } else if (o.mode == "insert") {
          char id[64];
          // The thread number and the running count keep ids apart within a run, and the random
          // part helps to keep them apart from rows left by another. The first row of thread 3
          // starts with "ceiling-3-0-". The prefix is what the clean-up below matches.
          std::snprintf(id, sizeof id, "ceiling-%u-%ld-%u", t, n, static_cast<unsigned>(rng()));
          // One statement in autocommit mode, as the service writes.
          ok = s1.Run({id, "course", "subject", "content", "[\"web\",\"intro\"]", "[\"web\",\"intro\"]", "on",
                       "2023-11-10 00:00:00", "2023-11-10 00:00:00", "2023-11-10 00:00:00"});
        } else {
          ok = s1.Run({}) && s2->Run({});
        }
        // Failed operations are counted here as well, so the failures printed at the end are a
        // part of the total and not an addition to it.
        ++n;
        if (!ok) failures.fetch_add(1);
      }
      ops.fetch_add(n);
      // Runs after this worker's last insert. The pattern matches the rows of every worker, not
      // only its own.
      if (o.mode == "insert") mysql_query(c, "DELETE FROM `program` WHERE id LIKE 'ceiling-%'");
      mysql_close(c);
      mysql_thread_end();
    });
  }
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  for (auto& w : workers) w.join();
  // Taken after the joins, so operations still running when the flag was set add both their count
  // and their time.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("ops_per_sec %.1f\nfailures %ld\n", ops.load() / elapsed, failures.load());
  // A single failed operation makes the exit status 1, so a script can reject the run.
  return failures.load() == 0 ? 0 : 1;
}
