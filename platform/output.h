// Process-wide, locked writers for standard output and standard error.
//
// Each call writes its whole text under the stream's lock, so lines from
// background tasks interleave with report lines only between prints. Every
// print that ends on a whole character reaches the stream before the call
// returns. One exception: a Windows console is written in UTF-16, so a print
// that ends inside a UTF-8 sequence holds those bytes back until the next
// print to that stream completes the character (std_streams_win32.cpp).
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
