#include "platform/error.h"

namespace tarvolen {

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
