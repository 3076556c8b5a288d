#include <cstdlib>
#include <system_error>

#include "platform/os.h"

namespace tarvolen {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string os_error_text(int code) {
  // generic_category's text, unlike strerror's, is safe from any thread.
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::vector<std::string> command_line_args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tarvolen
