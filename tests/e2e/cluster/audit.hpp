#pragma once
// What a fault did to the clients' requests and to the stored rows: the failed
// requests by kind, status and text, the window until writes were acknowledged
// again, and a check of every write against a node's rows.
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/cluster/load.hpp"

namespace cluster {

// Every program on node n: id -> its columns as ProgramVersion::Columns() joins them.
std::map<std::string, std::string> Programs(int n);

struct Failures {
  int gets = 0, posts = 0, puts = 0;
  std::map<std::string, int> by_text;  // "GET 400 <error text>" -> how many

  int Total() const { return gets + posts + puts; }
  std::string Describe() const;  // one line: the counts, then each text with its count
};
Failures FailuresOf(const std::vector<Op>& ops);

// From `event` to the answer of the first acknowledged write sent after it;
// Clock::duration::max() when there is none.
Clock::duration WindowFrom(const std::vector<Op>& ops, Clock::time_point event);

struct WriteAudit {
  int acknowledged = 0;            // programs with an acknowledged write
  int present = 0;                 // of them: stored, at an allowed version
  int unacknowledged_stored = 0;   // failed POSTs whose row is there anyway (whole)
  int duplicated = 0;              // programs written by one POST but stored more than once
};
// Checks node n's programs against the writes of `ops` (adding a test failure
// for each fault): every program with an acknowledged write holds its last
// acknowledged version or one a later failed request sent, whole; a failed POST
// left no row or a whole one; no POST, acknowledged or not, is stored twice.
WriteAudit AuditWrites(int n, const std::vector<Op>& ops);

}  // namespace cluster
