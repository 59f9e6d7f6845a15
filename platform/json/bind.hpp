#pragma once
// Request-body binding: decodes the first JSON value of a body into a request
// record. Member names match exactly, then without regard to letter case;
// unknown members are ignored; null leaves a field as it is; a member of the
// wrong JSON type fails; JSON-document members keep their exact text; a
// top-level null is accepted; whatever follows the first value is not read.
//
// Failure texts: "EOF" for an empty body, "unexpected EOF" for a body cut off
// inside a value, "invalid character 'x' ..." for syntax errors,
// "json: cannot unmarshal <kind> into field <Record>.<member> of type <type>"
// for a member of the wrong type, and a depth error past 10,000 levels.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/json/document.hpp"

namespace json {

enum class FieldType { String, Int64, Int32, Document };

struct Field {
  std::string_view name;  // JSON member name as declared
  FieldType type;
  void* target;  // std::string*, int64_t*, int32_t* or Document*
};

inline Field StringField(std::string_view name, std::string* t) {
  return {name, FieldType::String, t};
}
inline Field Int64Field(std::string_view name, int64_t* t) { return {name, FieldType::Int64, t}; }
inline Field Int32Field(std::string_view name, int32_t* t) { return {name, FieldType::Int32, t}; }
inline Field DocumentField(std::string_view name, Document* t) {
  return {name, FieldType::Document, t};
}

// Decodes `body` into the fields; `record` names the record in type errors.
core::Result<void> Bind(std::string_view body, std::string_view record,
                        std::span<const Field> fields);

// The message of a failed `required` rule, e.g. for ("RefreshTokenRequest", "RefreshToken"):
// "Key: 'RefreshTokenRequest.RefreshToken' Error:Field validation for 'RefreshToken' failed on the
// 'required' tag"
std::string RequiredError(std::string_view record, std::string_view field);

}  // namespace json
