#pragma once
// One running service for the whole content suite, a caller account, and
// small helpers over HTTP, the service's output and the scratch database.
#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace content {

inline constexpr const char* kDb = "quiz_e2e_content";

// The caller every request is sent as.
const support::Account& Me();

// A request with the caller's bearer token.
support::Response Send(const std::string& method, const std::string& target,
                       const std::string& body = "");
inline support::Response Get(const std::string& target) { return Send("GET", target); }

// The service's standard output so far, and the part written after `mark`.
std::size_t OutputMark();
std::string OutputSince(std::size_t mark);
// Whether `output` holds `line` as a whole line.
bool HasLine(const std::string& output, const std::string& line);

void Sql(const std::string& sql);
std::string Scalar(const std::string& sql);
// `text` as a quoted SQL string literal.
std::string Lit(const std::string& text);

// `expected` equals `got`, or is its start when `expected` ends in "...".
bool TextMatches(const std::string& got, const std::string& expected);

// A member of a JSON object answer as text ("" when it is not a string).
std::string Str(const boost::json::value& v, const char* member);
// The names of an object's members in the order they were written.
std::vector<std::string> Members(const boost::json::value& v);
// A member of each element of the answer's `data` array.
std::vector<std::string> DataMember(const boost::json::value& v, const char* member);

}  // namespace content
