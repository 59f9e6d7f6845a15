/*
 * Decodes a request's JSON body through json::Bind, handing a failure back or answering it with
 * 400.
 */
#include "platform/web/bind.hpp"

namespace web {

core::Result<void> ShouldBindJSON(Context& c, std::string_view record,
                                  std::span<const json::Field> fields) {
  return json::Bind(c.req.body, record, fields);
}

bool BindJSON(Context& c, std::string_view record, std::span<const json::Field> fields) {
  auto bound = ShouldBindJSON(c, record, fields);
  if (bound) return true;
  c.AbortWithStatus(400);
  // The message is moved out, as bound is not read again.
  c.Error(std::move(bound.error().message), ErrorType::Bind);
  return false;
}

}  // namespace web
