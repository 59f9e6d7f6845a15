#pragma once
// Errors are values: the message text travels unchanged to the client, and the
// kind, set where the error arises, tells the caller what happened without
// reading the text.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace core {

enum class ErrorKind {
  kInvalid,           // the input or the request cannot be served as it stands
  kNotFound,          // no record matches
  kBusy,              // a bounded queue is full: nothing was done, try again shortly
  kThrottled,         // refused by a rate limit until retry_after
  kUnavailable,       // a dependency did not answer in time (for example the pool)
  kBrokenConnection,  // the database connection broke; nothing of the statement was applied
  kUnknownOutcome,    // a write's connection broke after it was sent: it may have been applied
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kInvalid;
  std::optional<std::chrono::seconds> retry_after;  // when the client may try again

  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kInvalid,
                 std::optional<std::chrono::seconds> retry_after = std::nullopt)
      : message(std::move(text)), kind(kind), retry_after(retry_after) {}
};

// The text of a refusal for want of room (a full queue, the memory budget).
inline constexpr std::string_view kBusyText = "server busy, try again later";

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return core::Fail("fail to create user");`
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
// The same with its kind: `return core::Fail(core::ErrorKind::kNotFound, "record not found");`
inline std::unexpected<Error> Fail(ErrorKind kind, std::string text,
                                   std::optional<std::chrono::seconds> retry_after = std::nullopt) {
  return std::unexpected(Error(std::move(text), kind, retry_after));
}

}  // namespace core
