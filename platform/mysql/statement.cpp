/*
 * Manages the buffers that a prepared statement's result columns are fetched into, so that
 * repeated executions can reuse them. Prepare compares the new description with the previous one
 * and calls Build only when they differ. The binds hold raw addresses inside the columns, so the
 * column vector must not change size after Build has filled them, and a text buffer may be resized
 * only through SizeText.
 */
#include "platform/mysql/statement.hpp"

#include <cstring>

namespace mysql::detail {
namespace {

constexpr size_t kFirstTextBytes = 256;
constexpr size_t kKeptTextBytes = 16 * 1024;

// DATE shares the date-time buffer, while TIME, decimals and floating-point types fall to the
// default and arrive as text.
uint8_t KindOf(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return kInt;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
      return kTime;
    default:
      return kText;
  }
}

bool IsUnsigned(const MYSQL_FIELD& field) { return (field.flags & UNSIGNED_FLAG) != 0; }

}  // namespace

void ResultBuffers::Prepare(const MYSQL_FIELD* fields, unsigned count) {
  if (!Describes(fields, count)) {
    Build(fields, count);
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (columns_[i].kind == kText && columns_[i].text.size() > kKeptTextBytes) {
      // A new vector is assigned because shrinking with resize would keep the large allocation.
      columns_[i].text = std::vector<char>();
      SizeText(i, kFirstTextBytes);
    }
  }
}

bool ResultBuffers::Describes(const MYSQL_FIELD* fields, unsigned count) const {
  if (!names_ || names_->size() != count) return false;
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    const std::string& name = (*names_)[i];
    // Lengths are compared before memcmp, so it never reads past the shorter name.
    if (f.type != types_[i] || IsUnsigned(f) != columns_[i].is_unsigned ||
        f.name_length != name.size() || std::memcmp(f.name, name.data(), name.size()) != 0)
      return false;
  }
  return true;
}

void ResultBuffers::Build(const MYSQL_FIELD* fields, unsigned count) {
  // A new list rather than an edit of the old one, which earlier rows may still share.
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(count);
  types_.assign(count, MYSQL_TYPE_NULL);
  // Sized in full before the loop takes addresses of its elements; growing it later would leave
  // the binds dangling.
  columns_ = std::vector<OutputColumn>(count);
  binds_.assign(count, MYSQL_BIND{});
  for (unsigned i = 0; i < count; ++i) {
    names->emplace_back(fields[i].name, fields[i].name_length);
    types_[i] = fields[i].type;
    OutputColumn& c = columns_[i];
    MYSQL_BIND& b = binds_[i];
    c.kind = KindOf(fields[i].type);
    c.is_unsigned = IsUnsigned(fields[i]);
    b.is_null = &c.is_null;
    b.length = &c.length;
    b.error = &c.error;
    if (c.kind == kInt) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.integer;
      b.is_unsigned = c.is_unsigned;
    } else if (c.kind == kTime) {
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &c.time;
    } else {
      b.buffer_type = MYSQL_TYPE_STRING;
      SizeText(i, kFirstTextBytes);
    }
  }
  names_ = std::move(names);
}

void ResultBuffers::SizeText(unsigned i, size_t size) {
  std::vector<char>& text = columns_[i].text;
  // Resizing may move the storage, hence the new pointer and length right after it.
  text.resize(size);
  binds_[i].buffer = text.data();
  binds_[i].buffer_length = text.size();
}

}  // namespace mysql::detail
