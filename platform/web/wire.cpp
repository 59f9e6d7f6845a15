/*
 * Turns an engine response into the bytes of an HTTP/1.x answer: status line and headers, then the
 * body. SerializeHead and WireBody can be used apart or joined by SerializeResponse; both pick the
 * status the same way and turn one outside 100 to 999 into 500, so they agree on whether a body is
 * allowed. Framing headers set on the response are dropped, and Content-Length comes from the
 * body's size instead. ErrorResponse needs no Response and builds a complete answer by itself.
 * Nothing is kept between calls except the per-thread date in HttpDate.
 */
#include "platform/web/wire.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

#include "platform/text/ascii.hpp"
#include "platform/text/http_date.hpp"

namespace web {
namespace {

// A space, control byte, colon or non-ASCII byte would break the "name: value" form, so
// SerializeHead leaves out the whole header when this fails. The loop reads unsigned char so that
// bytes from 0x80 up compare as large numbers, not as negative ones.
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char ch : name) {
    if (ch <= ' ' || ch >= 0x7f || ch == ':') return false;
  }
  return true;
}

// Values never carry a line break onto the wire.
void AppendValue(std::string& out, std::string_view value) {
  size_t run = 0;  // the start of the characters not yet appended
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\r' && value[i] != '\n') continue;
    // Each CR or LF becomes one space: "a\r\nb" turns into "a", two spaces and "b", the second
    // round appending an empty run before its space.
    out.append(value.substr(run, i - run)).push_back(' ');
    run = i + 1;
  }
  out.append(value.substr(run));
}

// Which of the names the head treats specially `name` is, by length first.
enum class Special { kNone, kFraming, kType, kDate, kConnection };
// Switching on the length leaves at most one case-insensitive comparison per header. A case label
// must equal the length of its literal, as 12 does for "Content-Type", or the name is never
// recognised.
Special SpecialName(std::string_view name) {
  switch (name.size()) {
    case 4:
      return text::EqualFold(name, "Date") ? Special::kDate : Special::kNone;
    case 10:
      return text::EqualFold(name, "Connection") ? Special::kConnection : Special::kNone;
    case 12:
      return text::EqualFold(name, "Content-Type") ? Special::kType : Special::kNone;
    case 14:
      return text::EqualFold(name, "Content-Length") ? Special::kFraming : Special::kNone;
    case 17:
      return text::EqualFold(name, "Transfer-Encoding") ? Special::kFraming : Special::kNone;
    default:
      return Special::kNone;
  }
}

// The reason phrase of a known status; empty for others.
std::string_view KnownReason(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return {};
  }
}

}  // namespace

std::string StatusReason(int code) {
  const std::string_view known = KnownReason(code);
  if (!known.empty()) return std::string(known);
  return fmt::format("status code {}", code);
}

std::string_view SniffContentType(std::string_view body) {
  for (unsigned char ch : body) {
    // Tab, LF, CR, form feed and escape (0x1b) pass as text, and so do bytes from 0x80 up, which
    // keeps UTF-8 bodies out of the binary type. One other byte below 0x20 is enough to label the
    // whole body binary.
    if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// The view points into this thread's own string. Use it or copy it before the thread calls again,
// since a call in a later second rewrites the text, and do not keep it past the end of the thread.
std::string_view HttpDate() {
  thread_local std::time_t cached_second = -1;
  thread_local std::string date;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    date = text::FormatHTTPDate(now);
    cached_second = now;
  }
  return date;
}

bool WantsClose(const Response& response) {
  const Headers& h = response.Committed() ? response.CommittedHeaders() : response.Header();
  for (auto value : h.Values("Connection")) {
    if (text::HasToken(value, "close")) return true;
  }
  return false;
}

std::string SerializeHead(const Response& response, const WireOptions& options) {
  const bool committed = response.Committed();
  int status = committed ? response.CommittedStatus() : response.Status();
  if (status < 100 || status > 999) status = 500;
  const Headers& headers = committed ? response.CommittedHeaders() : response.Header();
  const std::string_view body = response.Body();
  const bool body_allowed = BodyAllowed(status);

  std::string out;
  out.reserve(192);
  out.append(options.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  text::AppendZeroPadded(out, static_cast<uint64_t>(status), 0);
  out.push_back(' ');
  // Looking here first spares a temporary string for the known codes; StatusReason then only has
  // to format the others.
  if (const std::string_view reason = KnownReason(status); !reason.empty())
    out.append(reason);
  else
    out.append(StatusReason(status));
  out.append("\r\n");
  bool has_type = false, has_date = false, has_connection = false;
  for (const auto& e : headers.All()) {
    if (!ValidName(e.name)) continue;
    switch (SpecialName(e.name)) {
      case Special::kFraming:
        continue;  // the framing is ours to decide
      case Special::kType:
        has_type = true;
        break;
      case Special::kDate:
        has_date = true;
        break;
      case Special::kConnection:
        has_connection = true;
        break;
      case Special::kNone:
        break;
    }
    out.append(e.name).append(": ");
    AppendValue(out, e.value);
    out.append("\r\n");
  }
  // An empty body gets no type, since there is nothing to sniff.
  if (!has_type && body_allowed && !body.empty()) {
    out.append("Content-Type: ").append(SniffContentType(body)).append("\r\n");
  }
  if (!has_date) out.append("Date: ").append(options.date).append("\r\n");
  // A GET with an empty body says "Content-Length: 0". For HEAD, a 5-byte body is announced as 5
  // although WireBody sends none of it, while an empty one says nothing, because the length a GET
  // would have is not known here.
  if (body_allowed && !(options.head && body.empty())) {
    out.append("Content-Length: ");
    text::AppendZeroPadded(out, body.size(), 0);
    out.append("\r\n");
  }
  // A Connection header from the response takes the place of the generated one. Otherwise close
  // wins over keep-alive, and with neither option set the protocol version's default applies.
  if (!has_connection) {
    if (options.close)
      out.append("Connection: close\r\n");
    else if (options.keep_alive_10)
      out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  return out;
}

std::string_view WireBody(const Response& response, const WireOptions& options) {
  const int status = response.Committed() ? response.CommittedStatus() : response.Status();
  if (options.head || !BodyAllowed(status < 100 || status > 999 ? 500 : status)) return {};
  return response.Body();
}

std::string SerializeResponse(const Response& response, const WireOptions& options) {
  std::string out = SerializeHead(response, options);
  out.append(WireBody(response, options));
  return out;
}

std::string ErrorResponse(int code) {
  // The same text ends the status line and forms the body, so its size is the Content-Length: "400
  // Bad Request" gives 15.
  std::string text = fmt::format("{} {}", code, StatusReason(code));
  // A refusal for want of room (connections, memory) may be tried again shortly.
  const std::string_view retry = code == 503 ? "Retry-After: 1\r\n" : "";
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n{}"
      "Connection: close\r\n\r\n{}",
      text, text.size(), retry, text);
}

}  // namespace web
