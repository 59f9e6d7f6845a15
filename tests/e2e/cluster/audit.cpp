/*
 * Boils the recorded requests of a load down to failure counts and a recovery window, and holds
 * its writes against the rows one node stores. AuditWrites reads the rows through Programs and
 * compares them as joined column strings, so the SQL join and ProgramVersion::Columns() must agree
 * on fields and order. Mismatches are reported as gtest failures, so it has to run inside a test.
 */
#include "tests/e2e/cluster/audit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <set>

#include "tests/e2e/cluster/cluster.hpp"
#include "tests/e2e/reliability/records.hpp"

namespace cluster {
namespace {

const char* KindName(Op::Kind kind) { return kind == Op::kGet ? "GET" : kind == Op::kPost ? "POST" : "PUT"; }

// The error text of an answer, or the body when it holds none.
std::string ErrorText(const Op& op) {
  // Parsing with an error code keeps a non-JSON body, such as a proxy's error page, from throwing;
  // its first 160 characters are used instead.
  boost::system::error_code ec;
  auto doc = boost::json::parse(op.body, ec);
  if (!ec && doc.is_object() && doc.as_object().contains("error") && doc.as_object().at("error").is_string())
    return std::string(doc.as_object().at("error").as_string());
  return op.body.substr(0, 160);
}

// The family a program row belongs to: its course without the version ("w3p12-4" -> "w3p12").
std::string FamilyOf(const std::string& columns) {
  std::string course = columns.substr(0, columns.find('|'));
  // Cuts at the last dash, so a family name may itself contain dashes.
  return course.substr(0, course.rfind('-'));
}

}  // namespace

std::map<std::string, std::string> Programs(int n) {
  std::map<std::string, std::string> out;
  for (auto& row : Run::Get().Query(
           n, "SELECT id, CONCAT_WS('|', course, subject, content, tag, tags, status, "
              "DATE_FORMAT(publish_at, '%Y-%m-%d')) FROM program"))
    out[row[0]] = row[1];
  return out;
}

std::string Failures::Describe() const {
  std::string text = std::to_string(Total()) + " failed (" + std::to_string(gets) + " GET, " +
                     std::to_string(posts) + " POST, " + std::to_string(puts) + " PUT)";
  for (auto& [what, count] : by_text) text += "; " + std::to_string(count) + " x " + what;
  return text;
}

Failures FailuresOf(const std::vector<Op>& ops) {
  Failures f;
  for (const Op& op : ops) {
    if (op.Ok()) continue;
    (op.kind == Op::kGet ? f.gets : op.kind == Op::kPost ? f.posts : f.puts)++;
    // Equal failures share one key, for example "POST 0 connect: Connection refused".
    f.by_text[std::string(KindName(op.kind)) + " " + std::to_string(op.status) + " " + ErrorText(op)]++;
  }
  return f;
}

// Takes the earliest answer, not the earliest request: with the event at 10 s, writes running
// 10.2-13.0 and 10.5-12.4 give 2.4 s. A write already in flight at the event doesn't count.
Clock::duration WindowFrom(const std::vector<Op>& ops, Clock::time_point event) {
  auto resumed = Clock::time_point::max();
  for (const Op& op : ops)
    if (op.kind != Op::kGet && op.Ok() && op.start > event) resumed = std::min(resumed, op.end);
  return resumed == Clock::time_point::max() ? Clock::duration::max() : resumed - event;
}

WriteAudit AuditWrites(int n, const std::vector<Op>& ops) {
  using reliability::ProgramVersion;
  SCOPED_TRACE("node " + std::to_string(n));
  // The pointers refer into `ops`, which outlives them.
  std::map<std::string, std::vector<const Op*>> programs;  // each program's writes, in order
  std::vector<const Op*> failed_posts;
  std::set<std::string> families;  // of every POST sent
  for (const Op& op : ops) {
    if (op.kind == Op::kGet) continue;
    if (op.kind == Op::kPost) families.insert(op.family);
    // Failed POSTs are kept apart and later looked up by family, not by id.
    if (op.kind == Op::kPost && !op.Ok()) failed_posts.push_back(&op);
    else programs[op.id].push_back(&op);
  }
  const auto stored = Programs(n);
  std::map<std::string, std::vector<std::string>> by_family;  // family -> stored columns
  for (auto& [id, columns] : stored) by_family[FamilyOf(columns)].push_back(columns);

  WriteAudit audit;
  for (auto& [id, history] : programs) {
    std::set<std::string> allowed;
    // An acknowledged write rules out all earlier versions, while a failed one may or may not have
    // been applied. With 1 acknowledged, 2 failed, 3 acknowledged and 4 failed, versions 3 and 4
    // are allowed.
    for (const Op* op : history) {
      std::string columns = ProgramVersion::Numbered(op->family, op->version).Columns();
      if (op->Ok()) allowed.clear();
      allowed.insert(columns);
    }
    ++audit.acknowledged;
    auto it = stored.find(id);
    if (it == stored.end()) {
      ADD_FAILURE() << "acknowledged program " << id << " is missing";
    } else if (!allowed.count(it->second)) {
      ADD_FAILURE() << "program " << id << " holds " << it->second;
    } else {
      ++audit.present;
    }
  }
  for (const Op* op : failed_posts) {
    auto it = by_family.find(op->family);
    // No row is a valid outcome for a failed POST; a stored row must match in full.
    if (it == by_family.end()) continue;
    ++audit.unacknowledged_stored;
    EXPECT_EQ(it->second.front(), ProgramVersion::Numbered(op->family, op->version).Columns());
  }
  for (const std::string& family : families) {
    auto it = by_family.find(family);
    if (it != by_family.end() && it->second.size() > 1) {
      ++audit.duplicated;
      ADD_FAILURE() << "the POST of family " << family << " is stored " << it->second.size() << " times";
    }
  }
  return audit;
}

}  // namespace cluster
