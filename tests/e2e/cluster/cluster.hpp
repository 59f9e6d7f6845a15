#pragma once
// A cluster run of deploy/cluster (started by the CTest fixture "cluster"): its
// folder, its nodes reached as root through their sockets, its processes, and
// HTTP to nginx or to one instance from inside the run's hub namespace.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace cluster {

inline constexpr int kNodes = 3;
inline constexpr int kProxies = 2;
inline constexpr unsigned kNginxPort = 8080;  // on 127.0.0.1 of the hub

struct Endpoint {
  std::string host = "127.0.0.1";
  unsigned port = kNginxPort;
};
// Instance i (1-based) on its own address.
Endpoint Instance(int i);

// One exchange on a fresh connection. Each receive waits at most `patience`;
// status 0 means the connection failed, closed early or went quiet.
support::Response Call(const Endpoint& to, const std::string& method, const std::string& target,
                       const std::string& token = "", const std::string& body = "",
                       std::chrono::milliseconds patience = std::chrono::seconds(30));

class Run {
 public:
  // The run folder named by QUIZ_CLUSTER_RUN.
  static Run& Get();

  // Moves the calling process into the hub namespace; call before any thread starts.
  void EnterHub() const;

  std::string Setting(const std::string& key) const;  // from cluster.env
  int Instances() const { return std::stoi(Setting("INSTANCES")); }
  // The instances' connection string, with another database name when given.
  std::string Dsn(const std::string& database = "tavolen_quiz") const;
  std::string SigningKey() const;
  std::string InstanceLog(int i) const;
  std::string NodeLog(int n) const;
  pid_t Pid(const std::string& file) const;  // a PID file of the run, -1 when absent

  // Rows of a query on node n in database `db`; throws on failure.
  std::vector<std::vector<std::string>> Query(int n, const std::string& sql,
                                              const std::string& db = "tavolen_quiz") const;
  std::string Scalar(int n, const std::string& sql, const std::string& db = "tavolen_quiz") const;
  // The node that holds the service's connections (HAProxy's current writer), 0 when none.
  int Writer() const;

  // deploy/cluster/node.sh VERB RUN n; returns its exit status.
  int Node(const std::string& verb, int n) const;
  // deploy/cluster/proxy.sh VERB RUN p; returns its exit status.
  int Proxy(const std::string& verb, int p) const;
  // The proxy holding the database address (deploy/cluster/proxy.sh master), 0 when none.
  int MasterProxy() const;
  // The answer of proxy p's HAProxy to one command on its admin socket.
  std::string ProxyCommand(int p, const std::string& command) const;
  // deploy/cluster/backup.sh with backup folder `name` in the run folder: "backup" of node n,
  // "prepare" (n unused), "restore" into node n; returns its exit status.
  int Backup(const std::string& verb, int n, const std::string& name) const;
  // The text of a file of the run folder ("" when absent).
  std::string File(const std::string& name) const;

 private:
  std::string dir_;
  std::map<std::string, std::string> settings_;
};

}  // namespace cluster
