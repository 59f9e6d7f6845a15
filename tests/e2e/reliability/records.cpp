/*
 * Derives program versions from a number and turns each into two forms: the JSON body to send and
 * the joined text expected back from the database. StoredProgram builds that same text in SQL, so
 * field order, separator and date format must change in both places together.
 */
#include "tests/e2e/reliability/records.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "tests/support/support.hpp"

namespace reliability {

// Numbered("race", 1) gives course "race-1", 201 letters 'b' after "content 1 ", status "on" and
// date 2023-02-02. Days stay within 1 to 28, so the date is valid in every month.
ProgramVersion ProgramVersion::Numbered(const std::string& family, int n) {
  ProgramVersion v;
  v.course = fmt::format("{}-{}", family, n);
  v.subject = fmt::format("subject {} of {}", n, family);
  v.content = fmt::format("content {} ", n) + std::string(200 + n % 50, static_cast<char>('a' + n % 26));
  v.tag = fmt::format(R"(["{}",{}])", family, n);
  v.status = n % 2 ? "on" : "off";
  v.publish_at = fmt::format("2023-{:02}-{:02}", n % 12 + 1, n % 28 + 1);
  return v;
}

std::string ProgramVersion::Json() const {
  boost::json::object o{{"course", course},   {"subject", subject},
                        {"content", content}, {"tag", boost::json::parse(tag)},
                        {"status", status},   {"publish_at", publish_at}};
  return boost::json::serialize(o);
}

std::string ProgramVersion::Columns() const {
  // `tags` mirrors the tag's JSON text.
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", course, subject, content, tag, tag, status, publish_at);
}

std::string StoredProgram(const std::string& db, const std::string& id) {
  return support::TestDb::Scalar(
      db,
      "SELECT CONCAT_WS('|', course, subject, content, tag, tags, status, "
      "DATE_FORMAT(publish_at, '%Y-%m-%d')) FROM program WHERE id='" + id + "'");
}

}  // namespace reliability
