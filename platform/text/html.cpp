/*
 * Replaces the five special characters in a single pass, so the ampersands it writes are not
 * escaped again; other bytes, UTF-8 sequences included, pass through unchanged.
 */
#include "platform/text/html.hpp"

namespace text {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

}  // namespace text
