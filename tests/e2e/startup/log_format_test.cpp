// LOG_FORMAT=json: the same requests served with the text and the JSON console
// lines give the same entries with the same values, one JSON object per line.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/quote.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using support::Service;

const std::regex kAccessStamp(R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d)");
const std::regex kDatabaseStamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
const std::regex kLatency(R"((\d+h)?(\d+m)?[0-9.]+(ns|µs|ms|s))");
const std::regex kElapsed(R"(\d+\.\d{3})");

// Serves the same requests with LOG_FORMAT=`format` and returns standard output,
// the caller's account id replaced by "<me>" (it differs between the runs).
std::string ServeTheSameRequests(const std::string& format) {
  auto options = Service::Defaults("quiz_startup_log_" + format);
  options.env["LOG_FORMAT"] = format;
  Service service(options);
  const support::Account me = support::Register("log-format", "secret-pass", "Log \"Format\"");
  const support::Headers auth = {{"Authorization", "Bearer " + me.token}};
  support::Request("GET", "/user?q=a%22b");  // no token: 401
  support::Request("POST", "/auth/register", {{"Content-Type", "application/json"}},
                   R"({"username":"log-format","password":"secret-pass","name":"again"})");
  support::Request("GET", "/user?q=%0A%1B%5B2J%22%5C", auth);
  support::Request("GET", "/user/no-such-id", auth);
  support::Request("GET", "/nowhere/<b>");
  support::Conn refused;  // a method the parser refuses, logged escaped
  refused.Send("G\x01T / HTTP/1.1\r\nHost: x\r\n\r\n");
  refused.ReadToClose();
  EXPECT_TRUE(service.WaitForOutput("404", 5s));
  service.Stop();

  std::string out = service.Stdout();
  for (size_t at; (at = out.find(me.id)) != std::string::npos;) out.replace(at, me.id.size(), "<me>");
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The entries of the text form, each reduced to its values without the time and the
// durations (which differ between runs; their forms are checked here).
std::vector<std::string> TextEntries(const std::string& out) {
  const std::regex access(R"(\[QUIZ\] (\S+ - \S+) \| (\d+) \| *(\S+) \| *(\S+) \| (\S+) +(".*"))");
  const std::regex database(R"(\r?(\S+ \S+) (\S+) (.*))");
  const std::regex figures(R"(\[(\S+)ms\] \[rows:([^\]]*)\] (.*))");
  const std::regex colour("\033\\[[0-9;]*m");
  std::vector<std::string> entries;
  const std::vector<std::string> lines =
      Lines(std::regex_replace(support::WithoutSlowEntries(out), colour, ""));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, access)) {
      EXPECT_TRUE(std::regex_match(m[1].str(), kAccessStamp)) << lines[i];
      EXPECT_TRUE(std::regex_match(m[3].str(), kLatency)) << lines[i];
      entries.push_back("access " + m[2].str() + " " + m[4].str() + " " + m[5].str() + " " + m[6].str());
    } else if (lines[i].starts_with("Error #")) {
      entries.back() += " | " + lines[i].substr(lines[i].find(": ") + 2);
    } else if (lines[i] == "\r" && i + 2 < lines.size()) {
      // "\r\n<stamp> <location> <error>\n[<ms>ms] [rows:<n>] <sql>\n"
      std::smatch head, tail;
      EXPECT_TRUE(std::regex_match(lines[i + 1], head, database)) << lines[i + 1];
      EXPECT_TRUE(std::regex_match(lines[i + 2], tail, figures)) << lines[i + 2];
      EXPECT_TRUE(std::regex_match(head[1].str(), kDatabaseStamp)) << lines[i + 1];
      EXPECT_TRUE(std::regex_match(tail[1].str(), kElapsed)) << lines[i + 2];
      entries.push_back("database " + head[2].str() + " " + head[3].str() + " | rows:" + tail[2].str() +
                        " | " + tail[3].str());
      i += 2;
    } else {
      entries.push_back("line " + lines[i]);  // a trace or message line
    }
  }
  return entries;
}

std::string Member(const boost::json::object& o, const char* name) {
  const auto* v = o.if_contains(name);
  if (!v) return "(missing " + std::string(name) + ")";
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_null()) return "-";
  return boost::json::serialize(*v);
}

// The entries of the JSON form reduced as TextEntries reduces the text.
std::vector<std::string> JsonEntries(const std::string& out) {
  std::vector<std::string> entries;
  for (const std::string& line : Lines(out)) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(line, ec);
    if (ec || !parsed.is_object()) {
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    const boost::json::object& o = parsed.as_object();
    const std::string log = Member(o, "log");
    if (o.contains("slow_ms")) continue;  // as in the text: present only when the machine is slow
    if (log == "access") {
      EXPECT_TRUE(std::regex_match(Member(o, "time"), kAccessStamp)) << line;
      EXPECT_TRUE(std::regex_match(Member(o, "latency"), kLatency)) << line;
      std::string entry = "access " + Member(o, "status") + " " + Member(o, "client_ip") + " " +
                          Member(o, "method") + " " + text::QuoteLiteral(Member(o, "path"));
      if (const auto* errors = o.if_contains("errors")) {
        for (const auto& error : errors->as_array()) entry += " | " + std::string(error.as_string());
      }
      entries.push_back(entry);
    } else if (log == "database") {
      EXPECT_TRUE(std::regex_match(Member(o, "time"), kDatabaseStamp)) << line;
      char elapsed[32];
      std::snprintf(elapsed, sizeof elapsed, "%.3f", o.at("elapsed_ms").to_number<double>());
      EXPECT_TRUE(std::regex_match(std::string(elapsed), kElapsed)) << line;
      entries.push_back("database " + Member(o, "location") + " " + Member(o, "error") +
                        " | rows:" + Member(o, "rows") + " | " + Member(o, "sql"));
    } else if (log == "trace") {
      entries.push_back("line " + Member(o, "label") + " " + text::EscapeNonPrintable(Member(o, "value")));
    } else if (log == "message") {
      entries.push_back("line " + Member(o, "message"));
    } else {
      ADD_FAILURE() << "unknown log: " << line;
    }
  }
  return entries;
}

TEST(LogFormat, JsonLinesCarryTheEntriesOfTheTextLinesWithTheSameValues) {
  const std::vector<std::string> text = TextEntries(ServeTheSameRequests("text"));
  const std::vector<std::string> json = JsonEntries(ServeTheSameRequests("json"));
  // The runs hold the entries the requests must give: a trace of client text,
  // a failed statement, the refused method, and escaping in a path.
  const auto holds = [&](const std::string& entry) {
    return std::find(text.begin(), text.end(), entry) != text.end();
  };
  EXPECT_TRUE(holds(R"(line q \n\x1b[2J"\)"));
  EXPECT_TRUE(holds(R"(access 400 127.0.0.1 G\x01T "/")"));
  EXPECT_TRUE(holds(R"(access 404 127.0.0.1 GET "/nowhere/<b>")"));
  EXPECT_TRUE(std::any_of(text.begin(), text.end(),
                          [](const std::string& e) { return e.starts_with("database "); }));
  EXPECT_EQ(json, text);
}

}  // namespace
