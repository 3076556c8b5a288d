// Process-level operating-system services. One implementation per platform:
// os_posix.cpp and os_win32.cpp; the build picks one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvolen {

// The value of an environment variable as UTF-8; nullopt when it is unset or
// its value is not valid Unicode.
std::optional<std::string> env_var(const char* name);

// The process command line as UTF-8 arguments, the program path first
// (on Windows split from the wide command line by the system's rules).
std::vector<std::string> command_line_args(int argc, char** argv);

// The system's description of an errno value, as every POSIX service reports
// it: "<text> (os error N)".
std::string os_error_text(int code);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tarvolen
