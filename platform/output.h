// Process-wide, locked writers for standard output and standard error.
//
// Each call writes its whole text under the stream's lock, so lines from
// background tasks interleave with report lines only between prints. Nothing
// is buffered across calls: every print, and so every line, reaches the
// stream before the call returns.
#pragma once

#include <string_view>

namespace tarvolen {

// Exit status after a fatal error (the runtime cannot start, standard output
// cannot be written).
inline constexpr int fatal_exit_status = 101;

// Writes to standard output. A failed write ends the process with
// "failed printing to stdout: <system error>" on standard error.
void print_out(std::string_view text);

// Writes to standard error; failures are ignored (there is nowhere to say so).
void print_err(std::string_view text);

// Writes "<message>\n" to standard error and exits with fatal_exit_status.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tarvolen
