// The service on a three-node Galera cluster behind HAProxy, its instances
// behind nginx (deploy/cluster): a concurrent start on an empty database, tokens
// across instances, the writer node killed under load, an instance killed and
// one stopped, the killed node rejoining, a backup taken under load restored
// into an emptied node, the proxy holding the database address killed, and the
// writer's disk full. The cases run in this order and share the run.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "tests/e2e/cluster/audit.hpp"
#include "tests/e2e/cluster/cluster.hpp"
#include "tests/e2e/cluster/load.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using cluster::Call;
using cluster::Clock;
using cluster::Op;
using cluster::Programs;
using cluster::Run;
using reliability::ProgramVersion;

struct Shared {
  std::string token;
  std::vector<std::string> read_ids;
};
Shared shared;

class Environment : public ::testing::Environment {
  void SetUp() override {
    Run::Get().EnterHub();  // before any thread: every later thread and child is in the hub
    auto res = Call({}, "POST", "/auth/register", "",
                    R"({"username":"cluster-caller","password":"secret-pass","name":"Caller"})");
    ASSERT_EQ(res.status, 200) << res.body;
    shared.token = res.Json().at("token").as_string().c_str();
    for (int i = 0; i < 40; ++i) {
      auto created = Call({}, "POST", "/program", shared.token, ProgramVersion::Numbered("read", i).Json());
      ASSERT_EQ(created.status, 200) << created.body;
      shared.read_ids.emplace_back(created.Json().at("id").as_string().c_str());
    }
  }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CREATE TABLE text of every table of `db` on node n, without the AUTO_INCREMENT counter.
std::map<std::string, std::string> Schema(int n, const std::string& db) {
  std::map<std::string, std::string> tables;
  const std::regex counter(R"( AUTO_INCREMENT=\d+)");
  for (auto& row : Run::Get().Query(n, "SHOW TABLES", db)) {
    auto create = Run::Get().Query(n, "SHOW CREATE TABLE `" + row[0] + "`", db);
    tables[row[0]] = std::regex_replace(create.at(0).at(1), counter, "");
  }
  return tables;
}

void ExpectCleanFailure(const Op& op) {
  EXPECT_EQ(op.status, 400) << op.body;
  if (op.status != 400) return;
  auto doc = boost::json::parse(op.body).as_object();
  EXPECT_FALSE(doc.at("error").as_string().empty()) << op.body;
}

TEST(Cluster, InstancesStartedTogetherOnAnEmptyDatabaseAllServeWithOneInstancesSchema) {
  auto& run = Run::Get();
  for (int i = 1; i <= run.Instances(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Call(cluster::Instance(i), "GET", "/user").status, 401);
    EXPECT_NE(run.InstanceLog(i).find("AugoMigrate\n"), std::string::npos);
  }
  // The reference: one instance alone on an empty database of the same cluster.
  int writer = run.Writer();
  ASSERT_NE(writer, 0);
  run.Query(writer, "DROP DATABASE IF EXISTS quiz_reference", "mysql");
  run.Query(writer, "CREATE DATABASE quiz_reference CHARACTER SET utf8mb4", "mysql");
  {
    support::ServiceOptions options;
    options.env["DATABASE_DSN"] = run.Dsn("quiz_reference");
    options.env["TOKEN_SIGNING_KEY"] = run.SigningKey();
    support::Service alone(options);
  }
  auto reference = Schema(writer, "quiz_reference");
  EXPECT_EQ(reference.size(), 4u);
  for (int n = 1; n <= cluster::kNodes; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Schema(n, "tavolen_quiz"), reference);
  }
  int raced = 0;
  for (int i = 1; i <= run.Instances(); ++i) raced += run.InstanceLog(i).find("Error 1050") != std::string::npos;
  std::printf("instances that lost a CREATE TABLE race (logged, kept going): %d of %d\n", raced, run.Instances());
}

TEST(Cluster, TokensIssuedByOneInstanceAreAcceptedByTheOthers) {
  auto& run = Run::Get();
  ASSERT_GE(run.Instances(), 2);
  auto registered = Call(cluster::Instance(1), "POST", "/auth/register", "",
                         R"({"username":"across-instances","password":"secret-pass","name":"A"})");
  ASSERT_EQ(registered.status, 200) << registered.body;
  auto doc = registered.Json().as_object();
  std::string token(doc.at("token").as_string());
  std::string refresh(doc.at("refresh_token").as_string());
  for (int i = 2; i <= run.Instances(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Call(cluster::Instance(i), "GET", "/user", token).status, 200);
  }
  auto refreshed = Call(cluster::Instance(run.Instances()), "POST", "/token/refresh", "",
                        R"({"refresh_token":")" + refresh + R"("})");
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
}

// Prints what a fault did (requests, failures by kind, status and text, the
// window from the event) and records the figures in the test's XML output.
void Report(const char* event, Clock::time_point at, const std::vector<Op>& ops, const cluster::Failures& failed,
            Clock::duration window) {
  auto first = Clock::duration::max(), last = Clock::duration::min();
  auto longest = Clock::duration::zero();  // of the requests sent after the event
  std::vector<Clock::time_point> acknowledged;  // write answers after the event
  for (auto& op : ops) {
    if (!op.Ok()) first = std::min(first, op.start - at), last = std::max(last, op.start - at);
    if (op.start >= at) longest = std::max(longest, op.end - op.start);
    if (op.kind != Op::kGet && op.Ok() && op.end >= at) acknowledged.push_back(op.end);
  }
  std::sort(acknowledged.begin(), acknowledged.end());
  auto stall = acknowledged.empty() ? Clock::duration::zero() : acknowledged.front() - at;
  for (size_t i = 1; i < acknowledged.size(); ++i) stall = std::max(stall, acknowledged[i] - acknowledged[i - 1]);
  std::printf("%s: the longest request sent after the event took %.3f s; the longest time without an acknowledged "
              "write after it %.3f s\n",
              event, Seconds(longest), Seconds(stall));
  if (failed.Total() > 0)
    std::printf("%s: the failed requests were sent from %+.3f s to %+.3f s of the event\n", event, Seconds(first),
                Seconds(last));
  std::printf("%s: %zu requests, %s; window from the event to the first acknowledged write sent after it %.2f s\n",
              event, ops.size(), failed.Describe().c_str(), Seconds(window));
  ::testing::Test::RecordProperty("requests", static_cast<int>(ops.size()));
  ::testing::Test::RecordProperty("failed_requests", failed.Total());
  ::testing::Test::RecordProperty("window_ms", static_cast<int>(window / 1ms));
}

// The write audit of `ops` on each node of `nodes`, printed.
void AuditOn(const std::vector<int>& nodes, const std::vector<Op>& ops) {
  for (int n : nodes) {
    EXPECT_EQ(Run::Get().Query(n, "SHOW STATUS LIKE 'wsrep_local_state_comment'").at(0).at(1), "Synced") << n;
    auto audit = cluster::AuditWrites(n, ops);
    std::printf("  node %d: %d of %d acknowledged programs present at an allowed version, %d failed POSTs stored "
                "anyway (whole), %d POSTs stored twice\n",
                n, audit.present, audit.acknowledged, audit.unacknowledged_stored, audit.duplicated);
  }
}

std::vector<int> NodesBut(int excluded) {
  std::vector<int> nodes;
  for (int n = 1; n <= cluster::kNodes; ++n)
    if (n != excluded) nodes.push_back(n);
  return nodes;
}

// The node dies by SIGKILL, so the kernel closes its sockets and no statement
// waits on a silent peer. Each client waits at most 30 s per request, so a hang
// fails the test instead of stalling it. The service runs again on a fresh
// connection every read and every write whose connection the kill cut (a write
// only after finding out that it did not happen), so no request fails, no write
// is stored twice, and writes are acknowledged again within 6 s of the kill.
TEST(Cluster, WriterNodeKilledUnderLoadFailsNoRequestAndKeepsEveryAcknowledgedWrite) {
  constexpr auto kWindowLimit = 6s;
  auto& run = Run::Get();
  const int writer = run.Writer();
  ASSERT_NE(writer, 0);
  const pid_t pid = run.Pid("node" + std::to_string(writer) + "/pid");
  ASSERT_GT(pid, 0);
  cluster::Load load(shared.token, shared.read_ids, 16, 16);
  std::this_thread::sleep_for(3s);
  // The process is gone (and every socket of it closed) when its pidfd turns readable.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0) << std::strerror(errno);
  const auto killed_at = Clock::now();
  const int signalled = ::kill(pid, SIGKILL);
  pollfd ended{pidfd, POLLIN, 0};
  const int polled = ::poll(&ended, 1, 10000);
  const auto gone_at = Clock::now();
  ::close(pidfd);
  ASSERT_EQ(signalled, 0);
  ASSERT_EQ(polled, 1) << "node " << writer << " still runs 10 s after SIGKILL";
  ASSERT_EQ(run.Node("kill", writer), 0);  // drops its PID file
  std::this_thread::sleep_for(10s);
  load.Stop();
  const auto ops = load.Ops();

  const auto failed = cluster::FailuresOf(ops);
  const auto window = cluster::WindowFrom(ops, killed_at);
  std::printf("writer node %d killed (gone %.3f s after the signal)\n", writer, Seconds(gone_at - killed_at));
  Report("writer kill", killed_at, ops, failed, window);
  EXPECT_EQ(failed.gets, 0) << failed.Describe();
  EXPECT_EQ(failed.posts, 0) << failed.Describe();
  EXPECT_EQ(failed.puts, 0) << failed.Describe();
  for (auto& op : ops)
    if (!op.Ok()) ExpectCleanFailure(op);
  ASSERT_NE(window, Clock::duration::max()) << "writes did not resume after the failover";
  EXPECT_LT(window, kWindowLimit) << "failover window " << Seconds(window) << " s";
  AuditOn(NodesBut(writer), ops);
}

TEST(Cluster, KilledOrStoppedInstanceIsRoutedAroundByNginx) {
  auto& run = Run::Get();
  ASSERT_GE(run.Instances(), 3);
  // Only requests that were in flight on the instance fail (nginx answers 502
  // for a request it had already sent); the rest go to the other instances. A
  // request sent in the first moments after the signal may still have gone out
  // on a kept-alive connection whose close nginx had not yet read: in flight
  // too. A stopped instance first finishes what it has and closes its idle
  // connections, so that moment lasts longer.
  struct Case {
    const char* how;
    int signal;
    int instance;
    std::chrono::milliseconds in_flight;
  };
  for (const Case& c : {Case{"SIGKILL", SIGKILL, 3, 250ms}, Case{"SIGTERM", SIGTERM, 2, 1000ms}}) {
    SCOPED_TRACE(c.how);
    const pid_t pid = run.Pid("instance" + std::to_string(c.instance) + ".pid");
    ASSERT_GT(pid, 0);
    cluster::Load load(shared.token, shared.read_ids, 8, 8);
    std::this_thread::sleep_for(2s);
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(pid, c.signal), 0);
    std::this_thread::sleep_for(4s);
    load.Stop();

    int failed = 0, total = 0;
    for (auto& op : load.Ops()) {
      ++total;
      if (op.Ok()) continue;
      ++failed;
      EXPECT_EQ(op.status, 502) << op.body;
      EXPECT_LT(op.start, signalled + c.in_flight)
          << "a request sent " << Seconds(op.start - signalled) << " s after the signal failed";
    }
    EXPECT_LE(failed, 16);
    std::printf("instance %d sent %s: %d of %d requests failed (in flight on it)\n", c.instance, c.how, failed,
                total);
    EXPECT_EQ(Call({}, "GET", "/user", shared.token).status, 200);
    // Its /readyz fails, so ready-watch.sh has taken it out of nginx's upstream.
    std::string upstream = run.File("nginx/upstream.conf");
    EXPECT_NE(upstream.find(cluster::Instance(c.instance).host + ":3030 max_fails=1 fail_timeout=5s down;"),
              std::string::npos)
        << upstream;
  }
}

TEST(Cluster, KilledNodeRejoinsByIncrementalTransferAndCatchesUp) {
  auto& run = Run::Get();
  int down = 0;
  for (int n = 1; n <= cluster::kNodes; ++n)
    if (run.Pid("node" + std::to_string(n) + "/pid") < 0) down = n;
  if (down == 0) {  // run alone: crash a backup node first
    down = run.Writer() % cluster::kNodes + 1;
    ASSERT_EQ(run.Node("kill", down), 0);
  }
  // Writes it misses while it is down.
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(Call({}, "POST", "/program", shared.token, ProgramVersion::Numbered("missed", i).Json()).status, 200);
  const size_t log_before = run.NodeLog(down).size();
  const auto started = Clock::now();
  ASSERT_EQ(run.Node("start", down), 0) << run.NodeLog(down).substr(log_before);
  std::printf("node %d rejoined (recovery, start, incremental transfer, Synced) in %.1f s\n", down,
              Seconds(Clock::now() - started));
  const std::string rejoin_log = run.NodeLog(down).substr(log_before);
  EXPECT_NE(rejoin_log.find("IST received"), std::string::npos);
  EXPECT_EQ(rejoin_log.find("rsync SST completed on joiner"), std::string::npos) << "took a full state transfer";

  // The writer stays where it is; the rejoined node holds exactly what it holds.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(Call({}, "POST", "/program", shared.token, ProgramVersion::Numbered("after", i).Json()).status, 200);
  int writer = run.Writer();
  EXPECT_NE(writer, down);
  ASSERT_NE(writer, 0);
  EXPECT_EQ(Programs(down), Programs(writer));
}

// A full backup of a node (mariadb-backup through deploy/cluster/backup.sh)
// taken while clients write, prepared, and restored into another node emptied
// for it. The restored node asks a donor for the write sets after the backup's
// position only (IST), so every write acknowledged before the backup began is
// on it because the backup held it; once Synced it holds exactly the writer's rows.
TEST(Cluster, BackupTakenUnderLoadRestoresIntoAnEmptiedNodeThatRejoinsByIncrementalTransfer) {
  auto& run = Run::Get();
  const int writer = run.Writer();
  ASSERT_NE(writer, 0);
  const int source = writer % cluster::kNodes + 1;  // the two nodes that take no writes
  const int target = source % cluster::kNodes + 1;
  for (int n : {source, target})
    ASSERT_EQ(run.Query(n, "SHOW STATUS LIKE 'wsrep_local_state_comment'").at(0).at(1), "Synced") << n;
  const std::string folder = "backup";

  cluster::Load load(shared.token, shared.read_ids, 8, 4);
  std::this_thread::sleep_for(2s);
  const auto began = Clock::now();
  ASSERT_EQ(run.Backup("backup", source, folder), 0);
  const auto copied = Clock::now();
  std::this_thread::sleep_for(1s);  // writes after the backup, for the restored node to fetch
  load.Stop();
  const auto stopped = Clock::now();
  ASSERT_EQ(run.Backup("prepare", 0, folder), 0);
  const auto prepared = Clock::now();
  const size_t log_before = run.NodeLog(target).size();
  ASSERT_EQ(run.Backup("restore", target, folder), 0);
  const auto restored = Clock::now();

  // "uuid:seqno" (and the GTID position) of the backup.
  std::smatch position;
  const std::string info = run.File(folder + "/xtrabackup_galera_info");
  ASSERT_TRUE(std::regex_search(info, position, std::regex(R"(^[0-9a-f-]+:(\d+))"))) << info;
  const long long backup_seqno = std::stoll(position[1].str());
  const std::string join_log = run.NodeLog(target).substr(log_before);
  std::smatch ist;
  ASSERT_TRUE(std::regex_search(join_log, ist, std::regex(R"(Receiving IST: (\d+) writesets, seqnos (\d+)-(\d+))")))
      << "no incremental transfer";
  EXPECT_EQ(std::stoll(ist[2].str()), backup_seqno + 1) << ist[0];
  EXPECT_EQ(join_log.find("rsync SST completed on joiner"), std::string::npos) << "took a full state transfer";
  EXPECT_EQ(run.Query(target, "SHOW STATUS LIKE 'wsrep_local_state_comment'").at(0).at(1), "Synced");

  // Each program acknowledged before the backup began holds that version or a later one.
  const auto ops = load.Ops();
  std::map<std::string, std::pair<std::string, int>> newest_attempt;  // id -> family, version
  for (const Op& op : ops) {
    if (op.kind == Op::kGet || op.id.empty()) continue;
    auto& [family, version] = newest_attempt[op.id];
    family = op.family;
    version = std::max(version, op.version);
  }
  const auto stored = Programs(target);
  int acknowledged = 0, acknowledged_before = 0, found = 0;
  for (const Op& op : ops) {
    if (op.kind == Op::kGet || !op.Ok()) continue;
    ++acknowledged;
    if (op.end >= began) continue;
    ++acknowledged_before;
    std::set<std::string> allowed;
    for (int v = op.version; v <= newest_attempt[op.id].second; ++v)
      allowed.insert(ProgramVersion::Numbered(op.family, v).Columns());
    auto it = stored.find(op.id);
    if (it != stored.end() && allowed.count(it->second)) {
      ++found;
    } else {
      ADD_FAILURE() << "program " << op.id << " version " << op.version << " acknowledged before the backup began: "
                    << (it == stored.end() ? "missing" : "holds " + it->second);
    }
  }
  EXPECT_GT(acknowledged_before, 0);
  EXPECT_EQ(stored, Programs(writer));
  std::printf(
      "backup of node %d under load: %d writes acknowledged (%d before the backup began), backup %.1f s, "
      "prepare %.1f s, restore into emptied node %d (stop, copy back, start, IST of %s write sets, Synced) %.1f s; "
      "found %d of %d acknowledged writes, %zu programs as on the writer\n",
      source, acknowledged, acknowledged_before, Seconds(copied - began), Seconds(prepared - stopped),
      target, ist[1].str().c_str(), Seconds(restored - prepared), found, acknowledged_before, stored.size());
}

// Two ways the proxy holding the database address fails under load. Its
// HAProxy is SIGKILLed: the supervisor holds the listening socket, so new
// connections wait in its queue until it has started HAProxy again, and the
// restarted HAProxy learns the writer from its peer before it routes any. The
// whole proxy is lost (off the network, every process SIGKILLed): the other
// proxy's keepalived takes the address when the adverts stop. Either way the
// writer stays where it is (the earlier cases moved it off the first node), the
// requests whose connections the failure cut are run again on fresh ones, and
// writes go on within 3 s.
TEST(Cluster, ProxyFailingUnderLoadKeepsTheWriterAndTheAddress) {
  constexpr auto kWindowLimit = 3s;
  struct Case {
    const char* what;
    bool whole;        // the machine lost, not only HAProxy
    int failed_limit;  // measured 0 in each case: see deploy/cluster/README.md
  };
  auto& run = Run::Get();
  for (const Case& c : {Case{"HAProxy killed", false, 8}, Case{"proxy lost", true, 8}}) {
    SCOPED_TRACE(c.what);
    const int writer = run.Writer();
    const int master = run.MasterProxy();
    ASSERT_NE(writer, 0);
    ASSERT_NE(master, 0);
    const std::string pid_file = "proxy" + std::to_string(master) + "/haproxy.pid";
    const pid_t pid = run.Pid(pid_file);
    ASSERT_GT(pid, 0);
    cluster::Load load(shared.token, shared.read_ids, 16, 16);
    std::this_thread::sleep_for(3s);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);
    const auto failed_at = Clock::now();
    if (c.whole) {
      ASSERT_EQ(run.Proxy("lose", master), 0);
    } else {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    pollfd ended{pidfd, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 10000), 1);
    ::close(pidfd);
    std::this_thread::sleep_for(8s);
    load.Stop();
    const auto ops = load.Ops();

    const auto failed = cluster::FailuresOf(ops);
    const auto window = cluster::WindowFrom(ops, failed_at);
    const int new_master = run.MasterProxy();
    std::printf("%s on proxy %d: the address is on proxy %d; writer node %d before, %d after\n", c.what, master,
                new_master, writer, run.Writer());
    Report(c.what, failed_at, ops, failed, window);
    EXPECT_EQ(new_master, c.whole ? cluster::kProxies + 1 - master : master);
    EXPECT_EQ(run.Writer(), writer) << "the writer moved with the proxy";
    EXPECT_LE(failed.Total(), c.failed_limit) << failed.Describe();
    for (auto& op : ops)
      if (!op.Ok()) ExpectCleanFailure(op);
    ASSERT_NE(window, Clock::duration::max()) << "writes did not resume";
    EXPECT_LT(window, kWindowLimit);
    AuditOn(NodesBut(0), ops);

    if (c.whole) ASSERT_EQ(run.Proxy("start", master), 0);
    // The proxy's HAProxy again (restarted by its supervisor, or by the start)
    // learns the writer from its peer within moments.
    const std::string stuck = "server_key=node" + std::to_string(writer);
    std::string table;
    for (int i = 0; i < 50 && table.find(stuck) == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
      table = run.ProxyCommand(master, "show table galera");
    }
    EXPECT_NE(run.Pid(pid_file), pid);
    EXPECT_NE(table.find(stuck), std::string::npos) << table;
  }
}

// The writer's data file system is filled to the last block (start.sh
// --disk-mb gives each node one of its own). Its health agent reports it down
// within one check, HAProxy cuts its sessions and sends the connections to
// the next node, and the writes go on there. Only writes the full node took
// before that may fail, each with the database's error.
TEST(Cluster, WritersDiskFullMovesTheWritesToAHealthyNode) {
  // Measured 0 in four runs and 88 in one whose tables had no free page left:
  // the writes of the agent's 500 ms between checks fail when the node's files
  // cannot grow (see deploy/cluster/README.md).
  constexpr int kFailedLimit = 150;
  auto& run = Run::Get();
  const int writer = run.Writer();
  ASSERT_NE(writer, 0);
  cluster::Load load(shared.token, shared.read_ids, 16, 16);
  std::this_thread::sleep_for(3s);
  const auto filled_at = Clock::now();
  ASSERT_EQ(run.Node("fill", writer), 0);
  const auto full_at = Clock::now();
  std::this_thread::sleep_for(8s);
  load.Stop();
  const auto ops = load.Ops();
  const int new_writer = run.Writer();
  run.Node("unfill", writer);

  const auto failed = cluster::FailuresOf(ops);
  auto last_failure = filled_at;
  for (auto& op : ops)
    if (!op.Ok()) last_failure = std::max(last_failure, op.end);
  std::printf("node %d's disk filled (in %.2f s); writer now node %d; the last failure %.2f s after the fill began\n",
              writer, Seconds(full_at - filled_at), new_writer, Seconds(last_failure - filled_at));
  Report("full writer disk", filled_at, ops, failed, cluster::WindowFrom(ops, full_at));
  EXPECT_NE(new_writer, writer);
  EXPECT_NE(new_writer, 0);
  EXPECT_LE(failed.Total(), kFailedLimit) << failed.Describe();
  for (auto& op : ops) {
    if (op.Ok()) continue;
    ExpectCleanFailure(op);
    EXPECT_GE(op.end, filled_at) << "failed before the fill: " << op.body;
  }
  AuditOn(NodesBut(writer), ops);
}

}  // namespace
