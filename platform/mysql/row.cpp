/*
 * Converts the cells of a fetched row to text, integers and times. Access by name goes through
 * IndexOf and Find, access by position through At, and both hand a cell pointer to the same
 * converters. A null pointer stands for a missing column, and the converters treat it like a NULL
 * cell: no value, an empty string, 0 or the default time. The Take methods move a text cell's
 * string out instead of copying it, so such a cell should be read only once.
 */
#include <charconv>

#include "platform/mysql/db.hpp"
#include "platform/text/ascii.hpp"

namespace mysql {
namespace {

// The text form of a cell: integers in decimal, times as "YYYY-MM-DD HH:MM:SS.ffffff".
std::optional<std::string> TextOf(const Row::Cell& cell) {
  if (auto* text = std::get_if<std::string>(&cell)) return *text;
  if (auto* n = std::get_if<int64_t>(&cell)) return std::to_string(*n);
  if (auto* u = std::get_if<uint64_t>(&cell)) return std::to_string(*u);
  if (auto* c = std::get_if<timeutil::Civil>(&cell)) {
    std::string out;
    // The exact length: 10 for the date, 8 for the time, 6 for the fraction and 2 separators.
    out.reserve(26);
    text::AppendZeroPadded(out, static_cast<uint64_t>(c->year), 4);
    out += '-';
    text::AppendZeroPadded(out, static_cast<uint64_t>(c->month), 2);
    out += '-';
    text::AppendZeroPadded(out, static_cast<uint64_t>(c->day), 2);
    out += ' ';
    text::AppendZeroPadded(out, static_cast<uint64_t>(c->hour), 2);
    out += ':';
    text::AppendZeroPadded(out, static_cast<uint64_t>(c->minute), 2);
    out += ':';
    text::AppendZeroPadded(out, static_cast<uint64_t>(c->second), 2);
    out += '.';
    // Cuts nanoseconds to microseconds without rounding: 123456789 gives 123456.
    text::AppendZeroPadded(out, static_cast<uint64_t>(c->nsec / 1000), 6);
    return out;
  }
  return std::nullopt;
}

// The caller makes sure that `from + count` lies within the text. Parsing stops at the first
// character that doesn't fit, and 0 comes back when no number starts there.
int ParseInt(std::string_view text, int from, int count) {
  int value = 0;
  std::from_chars(text.data() + from, text.data() + from + count, value);
  return value;
}

// "YYYY-MM-DD HH:MM:SS[.ffffff]" in a text cell; anything shorter keeps what it has.
std::optional<timeutil::Civil> ParseCivil(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  timeutil::Civil c;
  c.year = ParseInt(text, 0, 4);
  c.month = ParseInt(text, 5, 2);
  c.day = ParseInt(text, 8, 2);
  if (text.size() >= 19) {
    c.hour = ParseInt(text, 11, 2);
    c.minute = ParseInt(text, 14, 2);
    c.second = ParseInt(text, 17, 2);
  }
  // The dot is at index 19, so a fraction exists only when there is a character at index 20.
  if (text.size() > 20) {
    std::string digits(text.substr(20, 9));
    // Zeros are added on the right to make the digits nanoseconds: ".5" becomes "500000000", not
    // 5.
    digits.resize(9, '0');
    c.nsec = ParseInt(digits, 0, 9);
  }
  return c;
}

}  // namespace

// `columns` must not be null, since IndexOf dereferences it unchecked; the rows of a result can
// share one list of names.
Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Cell> cells)
    : columns_(std::move(columns)), cells_(std::move(cells)) {}

// The first column whose name equals `column` ignoring case. Names of another
// length or first letter are passed over without a call, and the name as
// written (the usual case) is taken without folding.
std::optional<size_t> Row::IndexOf(std::string_view column) const {
  const char first = column.empty() ? '\0' : text::LowerAscii(column[0]);
  const std::vector<std::string>& names = *columns_;
  // Bounded by both lists, so an index returned here is valid for `cells_` too.
  for (size_t i = 0; i < names.size() && i < cells_.size(); ++i) {
    const std::string& name = names[i];
    if (name.size() != column.size() || (!name.empty() && text::LowerAscii(name[0]) != first))
      continue;
    if (std::string_view(name) == column || text::EqualFold(name, column)) return i;
  }
  return std::nullopt;
}

// The pointer leads into `cells_` and is good only while the row keeps its cells.
const Row::Cell* Row::Find(std::string_view column) const {
  const auto index = IndexOf(column);
  return index ? &cells_[*index] : nullptr;
}

// True for a column that is present but NULL; use Nullable to tell whether there is a value.
bool Row::Has(std::string_view column) const { return Find(column) != nullptr; }

std::optional<std::string> Row::NullableIn(const Cell* cell) {
  return cell ? TextOf(*cell) : std::nullopt;
}

std::optional<std::string> Row::Nullable(std::string_view column) const {
  return NullableIn(Find(column));
}

std::optional<std::string> Row::NullableAt(size_t index) const { return NullableIn(At(index)); }

std::string Row::Text(std::string_view column) const { return TextIn(Find(column)); }

std::string Row::TextAt(size_t index) const { return TextIn(At(index)); }

// Cells of other kinds are formatted by TextAt and stay unchanged.
std::string Row::TakeTextAt(size_t index) {
  if (index < cells_.size())
    if (auto* text = std::get_if<std::string>(&cells_[index])) return std::move(*text);
  return TextAt(index);
}

std::optional<std::string> Row::TakeNullableAt(size_t index) {
  if (index < cells_.size())
    if (auto* text = std::get_if<std::string>(&cells_[index])) return std::move(*text);
  return NullableAt(index);
}

std::string Row::TextIn(const Cell* cell) {
  if (!cell) return std::string();
  if (auto* text = std::get_if<std::string>(cell)) return *text;
  return TextOf(*cell).value_or(std::string());
}

// Text counts up to its first non-digit, so "12.7" gives 12 and "abc" gives 0. A time or NULL cell
// gives 0.
int64_t Row::AsInt(const Cell* cell) {
  if (!cell) return 0;
  if (auto* n = std::get_if<int64_t>(cell)) return *n;
  if (auto* u = std::get_if<uint64_t>(cell))
    return static_cast<int64_t>(*u);  // wraps, as a cast would
  auto* text = std::get_if<std::string>(cell);
  if (!text) return 0;
  int64_t value = 0;
  // Out of range leaves `value` untouched, so the text is read again as unsigned:
  // "18446744073709551615" ends up as -1, matching what a uint64_t cell of that value gives.
  if (std::from_chars(text->data(), text->data() + text->size(), value).ec ==
      std::errc::result_out_of_range) {
    uint64_t wide = 0;  // beyond the signed range wraps, as a cast would
    std::from_chars(text->data(), text->data() + text->size(), wide);
    value = static_cast<int64_t>(wide);
  }
  return value;
}

int64_t Row::Int(std::string_view column) const { return AsInt(Find(column)); }

int64_t Row::IntAt(size_t index) const { return AsInt(At(index)); }

timeutil::Time Row::Time(std::string_view column) const { return TimeIn(Find(column)); }

timeutil::Time Row::TimeAt(size_t index) const { return TimeIn(At(index)); }

timeutil::Time Row::TimeIn(const Cell* cell) {
  std::optional<timeutil::Civil> c;
  if (cell) {
    if (auto* civil = std::get_if<timeutil::Civil>(cell))
      c = *civil;
    else if (auto* text = std::get_if<std::string>(cell))
      c = ParseCivil(*text);
  }
  // One zero part is enough: "2024-00-10" also yields the default time, as does text too short for
  // a date.
  if (!c || c->year == 0 || c->month == 0 || c->day == 0)
    return timeutil::Time{};  // NULL or the zero date
  return timeutil::FromLocalCivil(*c);
}

}  // namespace mysql
