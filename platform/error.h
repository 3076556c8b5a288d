// Error values: a message and an optional chain of underlying causes.
//
// Failure lines print only the outermost message; the process entry prints
// the whole chain with full_form().
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace tarvolen {

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;  // the lower-level fault, if any

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Error underlying)
      : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(underlying))) {}
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("...")`.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

// "message\n\nCaused by:\n    cause\n    deeper cause" (no trailing newline);
// just the message when there is no cause.
std::string full_form(const Error& error);

}  // namespace tarvolen
