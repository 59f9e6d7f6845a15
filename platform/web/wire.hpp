#pragma once
// HTTP/1.x wire form of engine answers (used by the plain HTTP server).
#include <string>
#include <string_view>

#include "platform/web/http.hpp"

namespace web {

struct WireOptions {
  unsigned version = 11;       // 10 or 11, echoed in the status line
  bool head = false;           // the request was HEAD: no body is sent
  bool close = false;          // the connection closes after this answer
  bool keep_alive_10 = false;  // an HTTP/1.0 client asked to keep the connection
  std::string_view date = {};  // value of the Date header
};

// Status line, the committed head (labelled by sniffing when it has no
// Content-Type but a body), Content-Length, Date, Connection and the blank line.
std::string SerializeHead(const Response& response, const WireOptions& options);
// The bytes that follow the head: the response's body as it holds it (no copy),
// empty for HEAD and for statuses without a body.
std::string_view WireBody(const Response& response, const WireOptions& options);
// Head and body in one text.
std::string SerializeResponse(const Response& response, const WireOptions& options);
// Whether the committed head asks for the connection to close.
bool WantsClose(const Response& response);

// A protocol-level refusal such as "400 Bad Request": plain text, then close;
// a 503 says "Retry-After: 1".
std::string ErrorResponse(int code);

// "OK", "Not Found", ...; "status code 599" for unknown codes.
std::string StatusReason(int code);
// "text/plain; charset=utf-8" for text, "application/octet-stream" otherwise.
std::string_view SniffContentType(std::string_view body);
// The current time as an HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT"), formatted once per second per
// thread.
std::string_view HttpDate();

}  // namespace web
