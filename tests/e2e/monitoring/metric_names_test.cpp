// Every metric that deploy/monitoring's alert rules and dashboard name is one
// that the binary's admin listener exports, taken from a real scrape after a
// few requests (so that the per-route series exist), and every quiz_ metric of
// that scrape has a place on the dashboard.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/admin/admin_service.hpp"
#include "tests/support/support.hpp"

namespace {

std::filesystem::path Monitoring() {
  const char* source = std::getenv("QUIZ_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "deploy/monitoring";
}

// The series names of a text exposition (quiz_db_statement_duration_seconds_bucket, ...).
std::set<std::string> ExportedNames(const std::string& exposition) {
  std::set<std::string> names;
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    names.insert(line.substr(0, line.find_first_of("{ ")));
  }
  return names;
}

// The metric names of a PromQL expression: its identifiers outside strings,
// label matchers, ranges and by/without/on/ignoring lists, less function
// names (followed by "("), aggregation operators, the language's keywords and
// the units of durations (5m).
std::set<std::string> MetricsOf(const std::string& expr) {
  static const std::set<std::string> kKeywords = {"by",  "without", "on",   "ignoring", "group_left", "group_right",
                                                  "and", "or",      "unless", "bool",   "offset",
                                                  "sum", "min",     "max",  "avg",      "count",      "group",
                                                  "stddev", "stdvar", "topk", "bottomk", "quantile", "count_values"};
  static const std::set<std::string> kGroupings = {"by", "without", "on", "ignoring", "group_left", "group_right"};
  std::set<std::string> names;
  std::string last_word;
  for (size_t i = 0; i < expr.size();) {
    const char c = expr[i];
    auto skip_to = [&](char close) {
      const size_t end = expr.find(close, i + 1);
      if (end == std::string::npos) throw std::runtime_error("unbalanced " + expr);
      i = end + 1;
    };
    if (c == '"' || c == '\'') { skip_to(c); continue; }
    if (c == '{') { skip_to('}'); continue; }
    if (c == '[') { skip_to(']'); continue; }
    if (c == '(' && kGroupings.count(last_word)) { skip_to(')'); last_word.clear(); continue; }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':') {
      size_t end = i;
      while (end < expr.size() && (std::isalnum(static_cast<unsigned char>(expr[end])) || expr[end] == '_' || expr[end] == ':')) ++end;
      const std::string word = expr.substr(i, end - i);
      size_t next = expr.find_first_not_of(' ', end);
      const bool function = next != std::string::npos && expr[next] == '(';
      const bool variable = i > 0 && expr[i - 1] == '$';
      const bool unit = i > 0 && (std::isdigit(static_cast<unsigned char>(expr[i - 1])) || expr[i - 1] == '.');
      if (!function && !variable && !unit && !kKeywords.count(word)) names.insert(word);
      last_word = word;
      i = end;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) last_word.clear();
    ++i;
  }
  return names;
}

// The expressions of alerts.yaml: one `expr:` line per alert.
std::vector<std::string> RuleExpressions() {
  std::istringstream in(support::ReadText(Monitoring() / "alerts.yaml"));
  std::vector<std::string> exprs;
  int alerts = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (line.compare(start, 8, "- alert:") == 0) ++alerts;
    if (line.compare(start, 6, "expr: ") == 0) exprs.push_back(line.substr(start + 6));
  }
  if (exprs.size() != static_cast<size_t>(alerts)) throw std::runtime_error("an alert without a one-line expr");
  return exprs;
}

// The queries of dashboard.json: every target's "expr" and the templating
// queries (label_values(EXPR, label) counts as EXPR).
void CollectQueries(const boost::json::value& v, std::vector<std::string>& out) {
  if (const auto* obj = v.if_object()) {
    for (const auto& [key, value] : *obj) {
      if ((key == "expr" || key == "definition") && value.is_string()) {
        std::string q(value.as_string());
        if (q.starts_with("label_values(")) q = q.substr(13, q.rfind(',') - 13);
        out.push_back(q);
      } else {
        CollectQueries(value, out);
      }
    }
  } else if (const auto* arr = v.if_array()) {
    for (const auto& item : *arr) CollectQueries(item, out);
  }
}
std::vector<std::string> DashboardQueries() {
  std::vector<std::string> out;
  CollectQueries(boost::json::parse(support::ReadText(Monitoring() / "dashboard.json")), out);
  return out;
}

TEST(MonitoringNames, TheParserFindsTheMetricsOfAnExpression) {
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {R"(sum by (instance, le) (rate(quiz_a_bucket{job="quiz",status=~"5.."}[5m])) > 1)", {"quiz_a_bucket"}},
      {R"(quiz_a / on (instance) group_left quiz_b offset 5m)", {"quiz_a", "quiz_b"}},
      {R"(up{job="quiz",instance=~"$instance"} == 0 and quiz_c[$__rate_interval])", {"up", "quiz_c"}},
      {R"(histogram_quantile(0.99, sum without (route) (rate(x[1m]))))", {"x"}},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(MetricsOf(expr), want) << expr;
}

TEST(MonitoringNames, RulesAndDashboardNameOnlyExportedMetricsAndTheDashboardShowsEveryOne) {
  admin_test::AdminService admin("quiz_monitoring_names");
  // Requests that fill the per-route series and a refused login.
  const support::Account me = support::Register("names-user");
  EXPECT_EQ(support::Authed(me.token, "GET", "/program").status, 200);
  EXPECT_EQ(support::Request("GET", "/nowhere").status, 404);
  std::set<std::string> exported = ExportedNames(admin.Scrape());
  ASSERT_TRUE(exported.count("quiz_http_request_duration_seconds_bucket")) << admin.Scrape();
  exported.insert("up");  // written by Prometheus for every target

  const std::vector<std::string> rules = RuleExpressions();
  const std::vector<std::string> panels = DashboardQueries();
  EXPECT_EQ(rules.size(), 7u);
  EXPECT_GE(panels.size(), 20u);
  std::set<std::string> on_dashboard;
  for (const auto* exprs : {&rules, &panels}) {
    for (const std::string& expr : *exprs) {
      const std::set<std::string> names = MetricsOf(expr);
      EXPECT_FALSE(names.empty()) << expr;
      for (const std::string& name : names) EXPECT_TRUE(exported.count(name)) << name << " in " << expr;
      if (exprs == &panels) on_dashboard.insert(names.begin(), names.end());
    }
  }
  // Each quiz_ metric family (a histogram by its _bucket or _count series).
  for (const std::string& name : exported) {
    if (!name.starts_with("quiz_") || name.ends_with("_sum")) continue;
    std::string family = name;
    for (const char* suffix : {"_bucket", "_count"})
      if (family.ends_with(suffix)) family.resize(family.size() - std::string(suffix).size());
    const bool shown = on_dashboard.count(name) || on_dashboard.count(family + "_bucket") ||
                       on_dashboard.count(family + "_count") || on_dashboard.count(family);
    EXPECT_TRUE(shown) << family << " is exported but on no panel";
  }
}

}  // namespace
