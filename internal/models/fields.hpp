#pragma once
// A record's single declaration: one row per field (JSON name, column, member,
// schema type, flags), from which the JSON writer, the binder's fields, the
// request-to-record copy, the row reader, the column lists and the schema are
// derived. Adding a column is one row here plus its migration.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/json/bind.hpp"
#include "platform/json/document.hpp"
#include "platform/json/writer.hpp"
#include "platform/time/time.hpp"

namespace models {

// How a column is declared: varchar(size), int, bigint, JSON, a datetime
// (fractional seconds unless the server is old), or a datetime the database
// fills itself (NOT NULL DEFAULT CURRENT_TIMESTAMP).
enum class SqlType { Varchar, Int, BigInt, Json, Time, DatabaseStamp };

enum FieldFlag : unsigned {
  kNotInJson = 1u << 0,      // never written to JSON
  kDatabaseOwned = 1u << 1,  // neither written by the column lists nor read back
  kPrimary = 1u << 2,        // the primary key
  kIndexed = 1u << 3,        // has the index idx_<table>_<column>
  kUnique = 1u << 4,         // that index is unique
  kNotNull = 1u << 5,
  kConverted = 1u << 6,  // the request member has another type; the controller converts it
};

// A request record that no request binds into.
struct NoRequest {};

template <class R>
using Member = std::variant<std::string R::*, int32_t R::*, int64_t R::*, json::Document R::*,
                            timeutil::Time R::*>;
template <class Q>
using RequestMember =
    std::variant<std::monostate, std::string Q::*, int32_t Q::*, int64_t Q::*, json::Document Q::*>;

template <class R, class Q = NoRequest>
struct FieldDef {
  std::string_view json;    // the JSON member name, in answers and requests
  std::string_view column;  // the column name
  Member<R> member;
  SqlType type;
  int size = 0;  // varchar length
  unsigned flags = 0;
  RequestMember<Q> request = {};  // the request member that sets this field, if any

  bool Has(FieldFlag flag) const { return (flags & flag) != 0; }
};

template <class R, class Q, size_t N>
struct Table {
  std::string_view name;
  std::array<FieldDef<R, Q>, N> fields;
};

// Writes the record as a JSON object: the fields in table order, times in RFC 3339.
template <class R, class Q, size_t N>
void WriteFields(json::Writer& w, const R& record, const Table<R, Q, N>& table) {
  w.BeginObject();
  for (const auto& f : table.fields) {
    if (f.Has(kNotInJson)) continue;
    w.Key(f.json);
    std::visit(
        [&](auto m) {
          using T = std::remove_cvref_t<decltype(record.*m)>;
          if constexpr (std::is_same_v<T, std::string>) {
            w.String(record.*m);
          } else if constexpr (std::is_same_v<T, json::Document>) {
            w.RawCompact((record.*m).Text());
          } else if constexpr (std::is_same_v<T, timeutil::Time>) {
            w.String(timeutil::FormatRFC3339(record.*m));
          } else {
            w.Int(record.*m);
          }
        },
        f.member);
  }
  w.EndObject();
}

// The binder's fields of the request members, in table order.
template <class R, class Q, size_t N>
std::vector<json::Field> RequestFields(Q& request, const Table<R, Q, N>& table) {
  std::vector<json::Field> out;
  for (const auto& f : table.fields) {
    std::visit(
        [&](auto m) {
          using M = decltype(m);
          if constexpr (!std::is_same_v<M, std::monostate>) {
            auto* target = &(request.*m);
            using T = std::remove_pointer_t<decltype(target)>;
            if constexpr (std::is_same_v<T, std::string>)
              out.push_back(json::StringField(f.json, target));
            if constexpr (std::is_same_v<T, int64_t>)
              out.push_back(json::Int64Field(f.json, target));
            if constexpr (std::is_same_v<T, int32_t>)
              out.push_back(json::Int32Field(f.json, target));
            if constexpr (std::is_same_v<T, json::Document>)
              out.push_back(json::DocumentField(f.json, target));
          }
        },
        f.request);
  }
  return out;
}

// Every request member overwrites its field (those marked kConverted excepted).
template <class R, class Q, size_t N>
void CopyRequest(R& record, const Q& request, const Table<R, Q, N>& table) {
  for (const auto& f : table.fields) {
    if (f.Has(kConverted)) continue;
    std::visit(
        [&](auto to, auto from) {
          if constexpr (!std::is_same_v<decltype(from), std::monostate>) {
            using T = std::remove_cvref_t<decltype(record.*to)>;
            using U = std::remove_cvref_t<decltype(request.*from)>;
            if constexpr (std::is_same_v<T, U>) record.*to = request.*from;
          }
        },
        f.member, f.request);
  }
}

}  // namespace models
