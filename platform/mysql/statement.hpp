#pragma once
// A prepared statement with the buffers its executions reuse: the input binds,
// and the result's column names, output buffers and binds, built when its
// first result is read and again whenever the server describes the result
// differently (a table altered under a cached statement).
#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mysql::detail {

// How a column is fetched.
enum Kind : uint8_t { kText, kInt, kTime };

// The output buffer of a column, bound by its type: integers as LONGLONG,
// date-times as MYSQL_TIME, everything else as text in a buffer that grows on
// demand.
struct OutputColumn {
  uint8_t kind = kText;
  bool is_unsigned = false;
  std::vector<char> text;
  long long integer = 0;
  MYSQL_TIME time{};
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

class ResultBuffers {
 public:
  // Ready for a result described by `fields`: kept when they describe the
  // result of last time, built afresh otherwise. A text buffer that an earlier
  // read grew past 16 KiB goes back to its first 256 bytes.
  void Prepare(const MYSQL_FIELD* fields, unsigned count);
  // Resizes the text buffer of column `i` to `size` bytes and points its bind at it.
  void SizeText(unsigned i, size_t size);

  const std::shared_ptr<const std::vector<std::string>>& Names() const { return names_; }
  std::vector<OutputColumn>& Columns() { return columns_; }
  MYSQL_BIND* Binds() { return binds_.data(); }
  MYSQL_BIND& Bind(unsigned i) { return binds_[i]; }

 private:
  bool Describes(const MYSQL_FIELD* fields, unsigned count) const;
  void Build(const MYSQL_FIELD* fields, unsigned count);

  std::shared_ptr<const std::vector<std::string>> names_;  // shared with the rows read
  std::vector<enum_field_types> types_;
  std::vector<OutputColumn> columns_;
  std::vector<MYSQL_BIND> binds_;  // point into columns_
};

struct Statement {
  explicit Statement(MYSQL_STMT* h) : handle(h) {}

  MYSQL_STMT* handle;
  std::vector<MYSQL_BIND> inputs;
  std::vector<MYSQL_TIME> times;
  ResultBuffers result;
};

}  // namespace mysql::detail
