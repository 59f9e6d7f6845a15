/*
 * Hands the label on as given and escapes only the value first.
 */
#include "platform/web/trace.hpp"

#include "platform/console/console.hpp"
#include "platform/web/access_log.hpp"

namespace web {

void Trace(std::string_view label, std::string_view value) {
  console::Trace(label, EscapeNonPrintable(value));
}

}  // namespace web
