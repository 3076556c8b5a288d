// The standard streams at the level of the operating system. One
// implementation per platform: std_streams_posix.cpp and std_streams_win32.cpp.
// Callers serialise access per stream (output.h holds the locks).
//
// Tests: by running the built program, tests/platform/output_test.cpp (a
// pipe without a reader, a missing standard output) and the Colour cases of
// tests/apps/report_style_test.cpp (a terminal).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarvolen {

enum class StdStream { Out, Err };

// Run first thing in the process: reopens closed standard descriptors on the
// null device (so no later file or socket lands on them and output to a
// missing stream is discarded) and makes a closed pipe an error value
// instead of a signal.
void prepare_standard_streams();

bool is_terminal(StdStream stream);

// Readies standard output for the escape sequences of styled text, for the
// rest of the run. A Windows console shows them only with virtual-terminal
// processing, which this turns on (restore_console_mode puts the previous
// mode back, and runs at exit by itself); false when the console refuses.
// Files, pipes and POSIX terminals take the bytes as they are: true.
bool enable_escape_sequences();

// Puts back a console mode that enable_escape_sequences changed, at most
// once. For exits that skip the exit-time handlers.
void restore_console_mode();

// Writes every byte, or fails with the system's failure (os_error).
// On a Windows console whose output code page is not UTF-8 the text goes out
// as UTF-16; an incomplete UTF-8 sequence at the end is held back until the
// next write completes it.
[[nodiscard]] Result<void> write_all(StdStream stream, std::string_view bytes);

}  // namespace tarvolen
