// Client of the Lambda Runtime API (HTTP/1.1 at AWS_LAMBDA_RUNTIME_API): polls
// for the next invocation, hands its event to the proxy adapter and posts the
// result or the failure back, one invocation at a time, on one kept-alive
// connection.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/console/console.hpp"
#include "platform/lambda/adapter.hpp"
#include "platform/lambda/lambda.hpp"
#include "platform/text/percent.hpp"

namespace lambda {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kApi = "/2018-06-01/runtime";
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr uint64_t kEventLimit = 32 * 1024 * 1024;

using Message = http::response<http::string_body>;

struct Invocation {
  std::string request_id;
  std::string deadline_ms;
  std::string function_arn;
  std::string trace_id;
  std::string event;
};

std::string ErrorBody(std::string_view message, std::string_view type) {
  boost::json::object body;
  body["errorMessage"] = message;
  body["errorType"] = type;
  return boost::json::serialize(body);
}

struct Endpoint {
  std::string host, port, address;
};

// `address` is "host:port" ("[v6]:port" for an IPv6 literal).
core::Result<Endpoint> ParseEndpoint(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) {
    return core::Fail("AWS_LAMBDA_RUNTIME_API is not of the form host:port: " +
                      std::string(address));
  }
  std::string host(address.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return Endpoint{std::move(host), std::string(address.substr(colon + 1)), std::string(address)};
}

class RuntimeClient {
 public:
  explicit RuntimeClient(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

  core::Result<void> Connect() {
    boost::system::error_code ec;
    tcp::resolver resolver(io_);
    auto endpoints = resolver.resolve(endpoint_.host, endpoint_.port, ec);
    if (!ec) asio::connect(socket_, endpoints, ec);
    if (ec) return Failure("connecting to " + endpoint_.address, ec);
    connected_ = true;
    buffer_.clear();
    return {};
  }

  // Long poll for the next invocation (no time limit).
  core::Result<Invocation> Next() {
    auto answer = Exchange(http::verb::get, std::string(kApi) + "/invocation/next", "", "");
    if (!answer) return std::unexpected(answer.error());
    if (answer->result_int() != 200) {
      return core::Fail("runtime API: next invocation answered " +
                        std::to_string(answer->result_int()) + " " + answer->body());
    }
    Invocation invocation;
    invocation.request_id = std::string((*answer)["Lambda-Runtime-Aws-Request-Id"]);
    invocation.deadline_ms = std::string((*answer)["Lambda-Runtime-Deadline-Ms"]);
    invocation.function_arn = std::string((*answer)["Lambda-Runtime-Invoked-Function-Arn"]);
    invocation.trace_id = std::string((*answer)["Lambda-Runtime-Trace-Id"]);
    invocation.event = std::move(answer->body());
    return invocation;
  }

  core::Result<void> PostResponse(const std::string& request_id, std::string result) {
    return Post(
        std::string(kApi) + "/invocation/" + text::EscapePathSegment(request_id) + "/response",
        std::move(result), "", request_id);
  }

  core::Result<void> PostError(const std::string& request_id, std::string_view message,
                               std::string_view type) {
    return Post(std::string(kApi) + "/invocation/" + text::EscapePathSegment(request_id) + "/error",
                ErrorBody(message, type), type, request_id);
  }

  core::Result<void> PostInitError(std::string_view message, std::string_view type) {
    return Post(std::string(kApi) + "/init/error", ErrorBody(message, type), type, "");
  }

 private:
  static std::unexpected<core::Error> Failure(const std::string& what,
                                              const boost::system::error_code& ec) {
    return core::Fail("runtime API: " + what + ": " + ec.message());
  }

  void Close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    connected_ = false;
  }

  // A refused answer loses that one invocation's result; the loop goes on.
  core::Result<void> Post(std::string target, std::string body, std::string_view error_type,
                          std::string_view request_id) {
    auto answer = Exchange(http::verb::post, std::move(target), std::move(body), error_type);
    if (!answer) return std::unexpected(answer.error());
    if (answer->result_int() / 100 != 2) {
      console::Line("lambda: the runtime refused the result of invocation " +
                    std::string(request_id) + ": " + std::to_string(answer->result_int()) + " " +
                    answer->body());
    }
    return {};
  }

  // One request and its answer. A kept-alive connection that the runtime closed
  // in the meantime is replaced once; a failure on a fresh connection is final.
  core::Result<Message> Exchange(http::verb verb, std::string target, std::string body,
                                 std::string_view error_type) {
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, endpoint_.address);
    request.set(http::field::user_agent, "quiz-api");
    if (verb == http::verb::post) {
      request.set(http::field::content_type, "application/json");
      if (!error_type.empty()) request.set("Lambda-Runtime-Function-Error-Type", error_type);
      request.body() = std::move(body);
      request.prepare_payload();
    }
    for (;;) {
      bool fresh = !connected_;
      if (fresh) {
        if (auto connected = Connect(); !connected) return std::unexpected(connected.error());
      }
      boost::system::error_code ec;
      http::write(socket_, request, ec);
      http::response_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kEventLimit);
      if (!ec) http::read(socket_, buffer_, parser, ec);
      if (!ec) {
        Message answer = parser.release();
        if (!answer.keep_alive()) Close();
        return answer;
      }
      Close();
      if (fresh) return Failure(std::string(http::to_string(verb)) + " " + target, ec);
    }
  }

  Endpoint endpoint_;
  asio::io_context io_;
  tcp::socket socket_{io_};
  beast::flat_buffer buffer_;
  bool connected_ = false;
};

// Serves one invocation; a failure of the event is reported to the runtime as
// the invocation's error. Only a broken runtime connection is returned.
core::Result<void> Serve(RuntimeClient& client, const web::Engine& engine,
                         const Invocation& invocation) {
  if (invocation.trace_id.empty()) {
    ::unsetenv("_X_AMZN_TRACE_ID");
  } else {
    ::setenv("_X_AMZN_TRACE_ID", invocation.trace_id.c_str(), 1);
  }
  core::Result<std::string> result;
  std::string_view error_type = "Runtime.InvalidEvent";
  try {
    result = HandleEvent(engine, invocation.event, invocation.trace_id);
  } catch (const std::exception& e) {
    result = core::Fail(std::string("unexpected failure: ") + e.what());
    error_type = "Runtime.UnhandledException";
  }
  if (result) return client.PostResponse(invocation.request_id, std::move(*result));
  console::Line("lambda: invocation " + invocation.request_id +
                " failed: " + result.error().message);
  return client.PostError(invocation.request_id, result.error().message, error_type);
}

}  // namespace

core::Result<void> Start(std::string_view /*address*/, const web::Engine& engine,
                         std::stop_token stop) {
  const char* api = std::getenv("AWS_LAMBDA_RUNTIME_API");
  if (!api || !*api) {
    return core::Fail("AWS_LAMBDA_RUNTIME_API is not set: no Lambda runtime interface to serve");
  }
  core::Result<Endpoint> endpoint = ParseEndpoint(api);
  if (!endpoint) return std::unexpected(endpoint.error());
  RuntimeClient client(std::move(*endpoint));
  if (auto connected = client.Connect(); !connected) {
    // Reported on a best-effort basis: the runtime is most likely unreachable too.
    (void)client.PostInitError(connected.error().message, "Runtime.InitError");
    return std::unexpected(connected.error());
  }
  // A stop while waiting for the next invocation ends the process at once;
  // during an invocation it takes effect once the answer is posted.
  std::atomic<bool> serving{false};
  // An invocation's lines go out together, before the next is asked for: CloudWatch reads
  // standard output, and the runtime may freeze the process between invocations.
  console::HoldLinesPerTurn(nullptr);
  std::mutex stopping;
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(stopping);
    if (!serving.load()) _exit(0);
  });
  for (;;) {
    console::Flush();
    core::Result<Invocation> invocation = client.Next();
    if (!invocation) return std::unexpected(invocation.error());
    {
      std::lock_guard lock(stopping);
      if (stop.stop_requested()) return {};
      serving.store(true);
    }
    if (invocation->request_id.empty()) {
      console::Line("lambda: an invocation without a request id was skipped");
    } else if (auto served = Serve(client, engine, *invocation); !served) {
      return std::unexpected(served.error());
    }
    std::lock_guard lock(stopping);
    serving.store(false);
    if (stop.stop_requested()) return {};
  }
}

}  // namespace lambda
