// Facts about the system the tests run on, for the few cases that only one
// system can express, and the hard kill the crash tests use.
// system_posix.cpp / system_win32.cpp; the build picks one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::test {

bool running_on_windows();

// Windows code running under wine (ntdll exports wine_get_version), where a
// few system behaviours differ from Windows itself.
bool running_under_wine();

// Pseudo-terminals, for tests of terminal detection (POSIX only).
bool has_pseudo_terminals();

// How the system describes a write to a pipe whose reader is gone, as the
// program quotes it: "Broken pipe" (EPIPE) on POSIX; on Windows the
// system's text for ERROR_NO_DATA with its number.
std::string closed_pipe_error_text();

// Whether nobody but the file's owner is granted any access to it: no group
// or other permission bits (POSIX); an access list whose every allowing
// entry names the current user and inherits nothing (Windows).
bool only_owner_may_access(const std::filesystem::path& path);

// The file's access list in the system's own text form: on Windows its
// access list as SDDL ("D:P(A;;FA;;;SY)…"), the current user's SID written
// as "ME"; on POSIX its permission bits in octal ("600"). "" when it cannot
// be read.
std::string access_list_text(const std::filesystem::path& path);

// access_list_text of a file made owner-only: "600" on POSIX; on Windows a
// list of its own granting this user alone, "D:P(A;;FA;;;ME)". Wine (8.0)
// shows lists built from the Unix file's mode bits, never protected and
// always granting SYSTEM: there "D:(A;;FA;;;SY)(A;;FA;;;ME)", mode 0600's.
std::string owner_only_access_list_text();

// Lets every user write the file (POSIX: mode 0666; Windows: an access list
// entry granting Everyone the right to write); throws when that fails.
void let_everyone_write(const std::filesystem::path& path);

// Makes a named pipe at `path`; "" when done, else why this system cannot
// (Windows has no named pipes in its file system).
std::string make_fifo(const std::filesystem::path& path);

// Gives the file to a user other than the one running the tests; "" when
// done, else why it cannot be done here (POSIX needs root for it; wine
// keeps no owners of its own).
std::string give_to_another_user(const std::filesystem::path& path);

// Holds `path` open the way another program does for a moment (an
// antivirus scanner or indexer): on Windows sharing reading and writing but
// not deletion, so that renaming or deleting the file fails with a sharing
// violation meanwhile. It lets go after `duration`, or when destroyed. POSIX
// has no such holds: an open file never stands in the way of a rename or a
// deletion there. Throws when the file cannot be opened.
class FileHold {
 public:
  FileHold(const std::filesystem::path& path, std::chrono::milliseconds duration);
  ~FileHold();
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The system's half of FileHold: opens `path` as described there (throws
// when it cannot), and closes it again.
std::intptr_t open_for_hold(const std::filesystem::path& path);
void close_hold(std::intptr_t handle);

// Under wine, makes the program file `program_name` (e.g. "tarvolen.exe")
// look for each of `dlls` (base names, e.g. "winhttp") as Windows looks for
// a DLL that is not a KnownDLL: a native file found by the search first,
// wine's own only after it. Wine reads WINEDLLOVERRIDES from the Unix
// environment a wine process starts with, which a child inherits from its
// parent whatever its Windows environment says, so the setting goes where
// wine reads it for each program: its registry key
// HKCU\Software\Wine\AppDefaults\<program>\DllOverrides. Removed again when
// destroyed. Elsewhere nothing to do.
class NativeDllsFirst {
 public:
  NativeDllsFirst(const std::string& program_name, const std::vector<std::string>& dlls);
  ~NativeDllsFirst();
  NativeDllsFirst(const NativeDllsFirst&) = delete;
  NativeDllsFirst& operator=(const NativeDllsFirst&) = delete;

 private:
  std::string program_name_;
};

// What this process holds now, for the soak and memory measurements:
// its peak and current resident memory, open descriptors and threads.
// nullopt where the system is not asked here (Windows).
struct ProcessFigures {
  std::uint64_t peak_rss_bytes = 0;
  std::uint64_t rss_bytes = 0;
  std::uint64_t descriptors = 0;
  std::uint64_t threads = 0;
};
std::optional<ProcessFigures> process_figures();

// The signal number run_process reports for a process ended by
// kill_current_process: SIGKILL's.
inline constexpr int kill_signal = 9;
// Windows has no signals: kill_current_process ends the process with this
// exit code (the number a POSIX shell gives a child killed by SIGKILL), and
// run_process reads it back as kill_signal.
inline constexpr unsigned windows_kill_exit_code = 128 + kill_signal;

// Ends this process at once, running nothing more of it: SIGKILL on POSIX,
// TerminateProcess on Windows.
[[noreturn]] void kill_current_process();

}  // namespace tarvolen::test
