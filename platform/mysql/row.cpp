#include <strings.h>

#include <charconv>

#include "platform/mysql/db.hpp"

namespace mysql {
namespace {

int ParseInt(std::string_view text, int from, int count) {
  int value = 0;
  std::from_chars(text.data() + from, text.data() + from + count, value);
  return value;
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<std::optional<std::string>> cells)
    : columns_(std::move(columns)), cells_(std::move(cells)) {}

int Row::Index(std::string_view column) const {
  for (size_t i = 0; i < columns_->size(); ++i) {
    const std::string& name = (*columns_)[i];
    if (name.size() == column.size() && strncasecmp(name.data(), column.data(), name.size()) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

bool Row::Has(std::string_view column) const { return Index(column) >= 0; }

std::optional<std::string> Row::Nullable(std::string_view column) const {
  int i = Index(column);
  return i < 0 ? std::nullopt : cells_[static_cast<size_t>(i)];
}

std::string Row::Text(std::string_view column) const { return Nullable(column).value_or(std::string()); }

int64_t Row::ParseInt64(const std::optional<std::string>& cell) {
  if (!cell) return 0;
  const std::string& text = *cell;
  int64_t value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
    uint64_t wide = 0;  // BIGINT UNSIGNED beyond the signed range wraps, as a cast would
    std::from_chars(text.data(), text.data() + text.size(), wide);
    value = static_cast<int64_t>(wide);
  }
  return value;
}

int64_t Row::Int(std::string_view column) const { return ParseInt64(Nullable(column)); }

int64_t Row::IntAt(size_t index) const { return index < cells_.size() ? ParseInt64(cells_[index]) : 0; }

timeutil::Time Row::Time(std::string_view column) const {
  std::string text = Text(column);
  // "YYYY-MM-DD HH:MM:SS[.ffffff]"; anything shorter (NULL, a bare date) keeps what it has.
  if (text.size() < 10) return timeutil::Time{};
  timeutil::Civil c;
  c.year = ParseInt(text, 0, 4);
  c.month = ParseInt(text, 5, 2);
  c.day = ParseInt(text, 8, 2);
  if (c.year == 0 || c.month == 0 || c.day == 0) return timeutil::Time{};  // the zero date
  if (text.size() >= 19) {
    c.hour = ParseInt(text, 11, 2);
    c.minute = ParseInt(text, 14, 2);
    c.second = ParseInt(text, 17, 2);
  }
  if (text.size() > 20) {
    std::string digits = text.substr(20, 9);
    digits.resize(9, '0');
    c.nsec = ParseInt(digits, 0, 9);
  }
  return timeutil::FromLocalCivil(c);
}

}  // namespace mysql
