#include "platform/error.h"

namespace tarvolen {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::unknown:
      return "unknown";
    case ErrorCode::cancelled:
      return "cancelled";
    case ErrorCode::invalid_argument:
      return "invalid_argument";
    case ErrorCode::deadline_exceeded:
      return "deadline_exceeded";
    case ErrorCode::not_found:
      return "not_found";
    case ErrorCode::already_exists:
      return "already_exists";
    case ErrorCode::permission_denied:
      return "permission_denied";
    case ErrorCode::resource_exhausted:
      return "resource_exhausted";
    case ErrorCode::failed_precondition:
      return "failed_precondition";
    case ErrorCode::aborted:
      return "aborted";
    case ErrorCode::unavailable:
      return "unavailable";
  }
  return "unknown";
}

std::string full_form(const Error& error) {
  std::string text = error.message;
  if (error.cause) {
    text += "\n\nCaused by:";
    for (const Error* c = error.cause.get(); c != nullptr; c = c->cause.get()) {
      text += "\n    ";
      text += c->message;
    }
  }
  return text;
}

}  // namespace tarvolen
