// Requests that wait on the database hold no thread: while many of them wait on
// a row lock or a paused database, everything that needs no database answers
// at once; when the wait ends they all complete, and a database gone for longer
// than the read deadline fails them cleanly without stopping the service.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/reliability/records.hpp"
#include "tests/support/http.hpp"
#include "tests/support/suite_db.hpp"
#include "tests/support/support.hpp"

namespace {

using reliability::ProgramVersion;
using support::Authed;
using support::Response;
using support::TestDb;
using Clock = std::chrono::steady_clock;

// Runs the calling thread, and the processes it starts meanwhile, on `cpus`
// (all of the test's when empty) until it goes out of scope.
class PinnedTo {
 public:
  explicit PinnedTo(const std::vector<int>& cpus) {
    if (cpus.empty()) return;
    if (sched_getaffinity(0, sizeof before_, &before_) != 0)
      throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu : cpus) CPU_SET(cpu, &pinned);
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0)
      throw std::runtime_error(std::string("sched_setaffinity: ") + std::strerror(errno));
    pinned_ = true;
  }
  ~PinnedTo() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  PinnedTo(const PinnedTo&) = delete;
  PinnedTo& operator=(const PinnedTo&) = delete;

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

// The first `count` of the CPUs this test may run on; fewer when it may use fewer.
std::vector<int> FirstAllowedCpus(size_t count) {
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0)
    throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < count; ++cpu)
    if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
  return cpus;
}

// The service started with the CPUs of `cpus` (all of the test's when empty);
// its loop count follows them.
std::unique_ptr<support::Service> StartOn(const std::string& name, const std::vector<int>& cpus,
                                          const std::string& dsn_extra = "") {
  const PinnedTo pinned(cpus);  // inherited by the child
  auto options = support::Service::Defaults(name);
  options.env["TZ"] = "UTC";
  options.env["DATABASE_DSN"] += dsn_extra;
  return std::make_unique<support::Service>(options);
}

int LoopsFor(const std::vector<int>& cpus) {
  if (!cpus.empty()) return static_cast<int>(cpus.size());
  cpu_set_t mine;
  sched_getaffinity(0, sizeof mine, &mine);
  return CPU_COUNT(&mine);
}

std::string CreateProgram(const std::string& token, const ProgramVersion& v) {
  Response res = Authed(token, "POST", "/program", v.Json());
  if (res.status != 200) throw std::runtime_error("create failed: " + res.body);
  return std::string(res.Json().at("id").as_string());
}

int Waiting(const std::string& db, const std::string& statement_start) {
  return std::stoi(TestDb::Scalar(db, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '" +
                                          statement_start + "%'"));
}

// What needs no database answers at once: within 100 ms (the median of five
// tries, so that one scheduling hiccup of a loaded machine does not count),
// and never anywhere near as long as the held requests wait.
void ExpectPromptAnswers() {
  struct Probe {
    const char* what;
    std::string method, target;
    support::Headers headers;
    int status;
  };
  const Probe probes[] = {
      {"doc.json", "GET", "/swagger/doc.json", {}, 200},
      {"401", "GET", "/program", {}, 401},
      {"preflight", "OPTIONS", "/program",
       {{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Method", "GET"}}, 204},
  };
  for (const Probe& p : probes) {
    std::vector<long long> took;
    for (int round = 0; round < 5; ++round) {
      const auto start = Clock::now();
      Response res = support::Request(p.method, p.target, p.headers);
      took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      EXPECT_EQ(res.status, p.status) << p.what;
    }
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[2], 100) << p.what << ": median " << took[2] << " ms";
    EXPECT_LT(took.back(), 1000) << p.what << ": slowest " << took.back() << " ms";
  }
}

// Keeps a process stopped (SIGSTOP) from construction, once every one of its
// threads has stopped (a signal reaches the threads of a busy process some
// milliseconds apart), until Resume or the end of the scope, so that a failing
// or throwing test never leaves the suite's database stopped.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) {
    if (::kill(pid_, SIGSTOP) != 0) throw std::runtime_error(std::string("SIGSTOP: ") + std::strerror(errno));
    for (int i = 0; i < 500; ++i) {
      if (AllThreadsStopped()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Resume();
    throw std::runtime_error("the database did not stop");
  }
  ~Stopped() { Resume(); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

  // Lets the process run again; true when it was stopped and SIGCONT was sent.
  bool Resume() { return std::exchange(stopped_, false) && ::kill(pid_, SIGCONT) == 0; }

 private:
  bool AllThreadsStopped() const {
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'T' && line[close + 2] != 't')
        return false;
    }
    return true;
  }

  pid_t pid_;
  bool stopped_ = true;
};

// The number of cores the service runs on; 0: all of the test's.
class HeldOnALock : public ::testing::TestWithParam<size_t> {};

TEST_P(HeldOnALock, OtherRequestsAnswerAndTheHeldOnesCompleteAfterwards) {
  const size_t cores = GetParam();
  const std::vector<int> cpus = cores == 0 ? std::vector<int>{} : FirstAllowedCpus(cores);
  if (cpus.size() < cores) GTEST_SKIP() << "needs " << cores << " cores; this test may run on " << cpus.size();
  const std::string db = cpus.empty() ? "quiz_waits_lock" : "quiz_waits_lock_pinned";
  auto service = StartOn(db, cpus);
  const auto me = support::Register("lock-owner");
  const std::string program = CreateProgram(me.token, ProgramVersion::Numbered("lock", 0));
  // Four requests per loop thread, within the pool's 64 connections.
  const int held = std::min(4 * LoopsFor(cpus), 60);

  support::Session holder(support::SuiteDb(), db);
  holder.Run("START TRANSACTION");
  holder.Run("SELECT * FROM program WHERE id='" + program + "' FOR UPDATE");
  std::vector<int> statuses(held);
  std::vector<std::thread> writers;
  for (int i = 0; i < held; ++i) {
    writers.emplace_back([&, i] {
      support::Conn conn;
      statuses[i] = conn.Exchange("PUT", "/program/" + program, {{"Authorization", "Bearer " + me.token}},
                                  ProgramVersion::Numbered("lock", i + 1).Json())
                        .status;
    });
  }
  int waiting = 0;
  for (int i = 0; i < 2000 && waiting < held; ++i) {
    waiting = Waiting(db, "UPDATE `program`");
    if (waiting < held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(waiting, held) << "not every update reached the database";
  ExpectPromptAnswers();

  holder.Run("COMMIT");
  for (auto& t : writers) t.join();
  for (int i = 0; i < held; ++i) EXPECT_EQ(statuses[i], 200) << "writer " << i;
  // The row holds exactly one of the written versions.
  std::set<std::string> written;
  for (int i = 1; i <= held; ++i) written.insert(ProgramVersion::Numbered("lock", i).Columns());
  EXPECT_EQ(written.count(reliability::StoredProgram(db, program)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cpus, HeldOnALock, ::testing::Values(size_t{0}, size_t{2}),
                         [](const auto& info) { return info.param == 0 ? "AllCores" : "TwoCores"; });

TEST(PausedDatabase, HeldRequestsCompleteOnResumeAndFailCleanlyPastTheReadDeadline) {
  constexpr const char* kDb = "quiz_waits_paused";
  auto service = StartOn(kDb, {}, "&readTimeout=3s");
  const auto me = support::Register("pause-owner");
  const std::string program = CreateProgram(me.token, ProgramVersion::Numbered("pause", 0));
  const std::string target = "/program/" + program;
  const pid_t server = support::SuiteDb().Pid();
  const int held = 2 * LoopsFor({});

  // A reader that cannot get an answer keeps status 0 and the reason as its body.
  auto read_all = [&](int count, std::vector<Response>& out, std::vector<std::chrono::milliseconds>& took) {
    std::vector<std::jthread> readers;
    out.assign(count, {});
    took.assign(count, {});
    for (int i = 0; i < count; ++i) {
      readers.emplace_back([&, i] {
        const auto start = Clock::now();
        try {
          out[i] = Authed(me.token, "GET", target);
        } catch (const std::exception& e) {
          out[i].body = e.what();
        }
        took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      });
    }
    return readers;
  };

  // Paused briefly: the held reads complete once it runs again.
  std::vector<Response> answers;
  std::vector<std::chrono::milliseconds> took;
  {
    std::vector<std::jthread> readers;  // declared first: on every way out the database runs before they are joined
    Stopped stopped(server);
    readers = read_all(held, answers, took);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectPromptAnswers();
    ASSERT_TRUE(stopped.Resume());
  }
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].status, 200) << answers[i].body;
  std::printf("paused briefly: the slowest held read took %lld ms\n",
              static_cast<long long>(std::max_element(took.begin(), took.end())->count()));

  // Paused past the read deadline: each read fails with the client's error, none hangs.
  {
    std::vector<std::jthread> readers;
    Stopped stopped(server);
    readers = read_all(8, answers, took);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectPromptAnswers();
    for (auto& t : readers) t.join();  // each read ends at its deadline (or the client's patience)
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, 400) << answers[i].body << " after " << took[i].count() << " ms";
    EXPECT_FALSE(std::string(answers[i].Json().at("error").as_string()).empty());
    EXPECT_GE(took[i].count(), 2500);
    EXPECT_LT(took[i].count(), 10000);
  }
  std::printf("past the read deadline: \"%s\" after %lld ms\n",
              std::string(answers[0].Json().at("error").as_string()).c_str(),
              static_cast<long long>(took[0].count()));

  // The service recovers on its own.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Authed(me.token, "GET", target).status, 200);
  EXPECT_FALSE(service->Wait(std::chrono::milliseconds(0)).has_value()) << "the service died";
}

}  // namespace
