// Error values: a code that callers branch on, a message and an optional
// chain of underlying causes. The one failure type of the project: every
// fallible call returns Result<T>, and a caller that must tell one failure
// from another asks its code, never its type or its text.
//
// Failure lines print only the outermost message; the process entry prints
// the whole chain with full_form().
//
// Tests: tests/platform/error_test.cpp.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tarvolen {

// What kind of failure an Error is: only the kinds that a caller branches on
// or that an update's outcome reports. Errors from the operating system get
// theirs where they are read (os_error, platform/os.h).
enum class ErrorCode {
  unknown,              // nothing more to say than the message
  cancelled,            // a stop request ended the work
  invalid_argument,     // malformed input: a text or file that does not read
  deadline_exceeded,    // a deadline ran out
  not_found,            // no such file or name
  already_exists,       // the name is taken; an update: this version or a newer one is in place
  permission_denied,    // the system or a trust rule refuses access
  resource_exhausted,   // memory, disk space, descriptors
  failed_precondition,  // refused by a rule: a policy, a cap, a check, a wrong file kind
  aborted,              // a lock held by another for the whole wait; a step that gave up
  unavailable,          // the transport: no answer, a broken connection, an HTTP error
};

// The code's name as written above ("failed_precondition"), for logs and
// test messages.
std::string_view error_code_name(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::unknown;
  std::string message;
  std::shared_ptr<const Error> cause;  // the lower-level fault, if any

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(ErrorCode c, std::string msg) : code(c), message(std::move(msg)) {}
  // A message that says what was being done keeps the code of the fault
  // underneath: a file that cannot be written because the disk is full stays
  // resource_exhausted whatever the message says.
  Error(std::string msg, Error underlying) : Error(underlying.code, std::move(msg), std::move(underlying)) {}
  Error(ErrorCode c, std::string msg, Error underlying)
      : code(c), message(std::move(msg)), cause(std::make_shared<const Error>(std::move(underlying))) {}
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("...")`,
// `return fail(ErrorCode::not_found, "...")`.
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(std::string message) { return fail(Error(std::move(message))); }
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return fail(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return fail(Error(code, std::move(message)));
}
inline std::unexpected<Error> fail(ErrorCode code, std::string message, Error cause) {
  return fail(Error(code, std::move(message), std::move(cause)));
}

// The same failure as another kind, message and causes kept: for a caller
// that knows better what the failure means to it (a program in place whose
// version cannot be read refuses an update).
inline Error with_code(ErrorCode code, Error error) {
  error.code = code;
  return error;
}

// "message\n\nCaused by:\n    cause\n    deeper cause" (no trailing newline);
// just the message when there is no cause.
std::string full_form(const Error& error);

}  // namespace tarvolen
