#pragma once
// Errors are values: the message text travels unchanged to the client.
#include <expected>
#include <string>
#include <utility>

namespace core {

struct Error {
  std::string message;
  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return core::Fail("record not found");`
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }

}  // namespace core
