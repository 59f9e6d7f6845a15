#include "platform/mysql/bound_limits.hpp"

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace mysql::detail {
namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Compares ASCII letters ignoring case; `upper` is upper case.
bool KeywordAt(std::string_view sql, size_t at, std::string_view upper) {
  if (at + upper.size() > sql.size()) return false;
  if (at > 0 && IsWordChar(sql[at - 1])) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    char c = sql[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  size_t end = at + upper.size();
  return end == sql.size() || !IsWordChar(sql[end]);
}

// A number after the keyword ending at `at`: its value and where its digits are.
struct Number {
  int64_t value = 0;
  size_t begin = 0, end = 0;
};

std::optional<Number> NumberAfter(std::string_view sql, size_t at) {
  size_t i = at;
  while (i < sql.size() && IsSpace(sql[i])) ++i;
  if (i == at) return std::nullopt;
  Number n;
  n.begin = i;
  while (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') {
    if (__builtin_mul_overflow(n.value, int64_t{10}, &n.value) ||
        __builtin_add_overflow(n.value, int64_t{sql[i] - '0'}, &n.value))
      return std::nullopt;
    ++i;
  }
  if (i == n.begin) return std::nullopt;
  if (i < sql.size() && !IsSpace(sql[i]) && sql[i] != ')') return std::nullopt;
  n.end = i;
  return n;
}

// Where the quoted text or comment starting at `i` ends (one past it).
size_t SkipQuoted(std::string_view sql, size_t i) {
  const char quote = sql[i];
  for (size_t j = i + 1; j < sql.size(); ++j) {
    if (quote != '`' && sql[j] == '\\') {
      ++j;
    } else if (sql[j] == quote) {
      if (j + 1 < sql.size() && sql[j + 1] == quote) {
        ++j;  // a doubled quote stands for itself
      } else {
        return j + 1;
      }
    }
  }
  return sql.size();
}

size_t SkipComment(std::string_view sql, size_t i) {
  if (sql[i] == '/') {
    size_t end = sql.find("*/", i + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  size_t end = sql.find('\n', i);
  return end == std::string_view::npos ? sql.size() : end + 1;
}

bool CommentAt(std::string_view sql, size_t i) {
  if (sql[i] == '#') return true;
  if (i + 1 >= sql.size()) return false;
  if (sql[i] == '/' && sql[i + 1] == '*') return true;
  return sql[i] == '-' && sql[i + 1] == '-' && (i + 2 == sql.size() || IsSpace(sql[i + 2]));
}

// The plan of `sql`; null when there is nothing to bind.
std::shared_ptr<const LimitPlan> PlanOf(std::string_view sql) {
  auto plan = std::make_shared<LimitPlan>();
  size_t copied = 0;       // text of `sql` before this is in plan->sql already
  size_t placeholder = 0;  // caller's parameters before the current position
  auto bind = [&](const Number& n) {
    plan->sql.append(sql.substr(copied, n.begin - copied)).push_back('?');
    copied = n.end;
    plan->numbers.emplace_back(placeholder, n.value);
  };
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = SkipQuoted(sql, i);
    } else if (CommentAt(sql, i)) {
      i = SkipComment(sql, i);
    } else if (c == '?') {
      ++placeholder;
      ++i;
    } else if (KeywordAt(sql, i, "LIMIT")) {
      auto limit = NumberAfter(sql, i + 5);
      if (!limit) {
        i += 5;
        continue;
      }
      bind(*limit);
      i = limit->end;
      size_t after = i;
      while (after < sql.size() && IsSpace(sql[after])) ++after;
      if (after > i && KeywordAt(sql, after, "OFFSET")) {
        if (auto offset = NumberAfter(sql, after + 6)) {
          bind(*offset);
          i = offset->end;
        }
      }
    } else {
      ++i;
    }
  }
  if (plan->numbers.empty()) return nullptr;
  plan->sql.append(sql.substr(copied));
  plan->placeholders = placeholder;
  return plan;
}

// The plans of the texts this thread ran, forgotten all at once when there are
// too many (texts with their numbers differ per page).
std::shared_ptr<const LimitPlan> KeptPlanOf(std::string_view sql) {
  constexpr size_t kKeptTexts = 256;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  thread_local std::unordered_map<std::string, std::shared_ptr<const LimitPlan>, Hash,
                                  std::equal_to<>>
      kept;
  if (auto it = kept.find(sql); it != kept.end()) return it->second;
  if (kept.size() >= kKeptTexts) kept.clear();
  return kept.emplace(std::string(sql), PlanOf(sql)).first->second;
}

}  // namespace

std::optional<BoundStatement> BindLimits(std::string_view sql, std::span<const Param> params) {
  std::shared_ptr<const LimitPlan> plan = KeptPlanOf(sql);
  // A caller's count that does not match keeps its own error text.
  if (!plan || plan->placeholders != params.size()) return std::nullopt;
  std::optional<BoundStatement> bound(std::in_place);
  bound->sql = plan->sql;
  bound->params.reserve(params.size() + plan->numbers.size());
  size_t taken = 0;
  for (const auto& [before, value] : plan->numbers) {
    for (; taken < before; ++taken) bound->params.push_back(params[taken]);
    bound->params.emplace_back(value);
  }
  for (; taken < params.size(); ++taken) bound->params.push_back(params[taken]);
  bound->plan = std::move(plan);
  return bound;
}

}  // namespace mysql::detail
