/*
 * Converts URL text between raw, decoded and escaped forms, and normalizes paths by their text
 * alone. One decoder serves both paths and queries, differing only in how it treats '+'; query
 * lookup splits the raw text first and decodes afterwards, so an escaped '&' or '=' stays inside
 * its name or value. Joining relies on cleaning to remove doubled slashes. The functions share no
 * mutable state.
 */
#include "platform/web/url.hpp"

#include <vector>

namespace web {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%2541" gives "%41", not "A".
std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '%') {
      // Both digits must exist: "%4" has size 2 and fails at i = 0, while "%41" passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (ch == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool KeepInPath(unsigned char ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
  switch (ch) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> UnescapePath(std::string_view text) { return Unescape(text, false); }
std::optional<std::string> UnescapeQuery(std::string_view text) { return Unescape(text, true); }

std::optional<std::string> LookupQuery(std::string_view raw_query, std::string_view key) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    // Advancing before the checks lets each `continue` move on; after the last pair the view
    // becomes empty and ends the loop.
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto name = UnescapeQuery(pair.substr(0, eq));
    if (!name || *name != key) continue;
    auto value =
        UnescapeQuery(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A matching key whose value fails to decode does not end the search: "a=%zz&a=1" gives "1".
    if (value) return value;
  }
  return std::nullopt;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // Unsigned bytes keep `ch >> 4` within 0 to 15, a valid index into kHex. '%' is not kept, so an
  // already escaped path would be escaped twice.
  for (unsigned char ch : path) {
    if (KeepInPath(ch)) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 15]);
    }
  }
  return out;
}

// Keeps a stack of segments that view into `path`. "/a/./b/../c" becomes "/a/c"; a trailing slash
// is lost.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A leading ".." must not cancel another: "../../a" stays whole, whereas a rooted "/../a"
      // drops it and gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPaths(std::string_view absolute, std::string_view relative) {
  if (relative.empty()) return std::string(absolute);
  std::string joined(absolute);
  // An empty prefix gets no slash, which would turn a relative result into a rooted one.
  if (!joined.empty()) joined.push_back('/');
  joined.append(relative);
  std::string out = CleanPath(joined);
  // Cleaning removed the trailing slash, so it is put back, except when the result is "/" itself.
  if (relative.back() == '/' && out.back() != '/') out.push_back('/');
  return out;
}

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

// ASCII passes through, '%' included, so existing escapes survive; bytes C3 A9 become "%C3%A9".
std::string HexEscapeNonAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch >= 0x80) {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 15]);
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  return out;
}

}  // namespace web
