// Runs a program as a child process and captures what it writes.
// process_posix.cpp (fork and exec) and process_win32.cpp (CreateProcessW);
// the build picks one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::test {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;      // exit status (Windows: the exit code), or -1 when killed
  int term_signal = 0;  // the signal that ended it (Windows: kill_signal after kill_current_process)
  // With list_loaded_libraries: the file of every DLL the child loaded, in
  // the order it loaded them, as full paths.
  std::vector<std::string> loaded_libraries;
};

struct ProcessOptions {
  // Variables to set (value) or remove (nullopt) on top of a clean copy of
  // this process's environment, from which the colour variables and the
  // worker-count override are always removed first.
  std::map<std::string, std::optional<std::string>> env;
  bool close_stdout = false;        // start without standard output (descriptor 1 closed, or no handle)
  bool stdout_closed_pipe = false;  // stdout is a pipe whose reader is gone
  bool stdout_pty = false;          // stdout (and stdin) on a pseudo-terminal; POSIX only
  std::string working_dir;          // empty: inherit
  // stderr (and stdin) on a pseudo-terminal instead, stdout a pipe; POSIX
  // only. ProcessResult::err is what the terminal showed (line breaks as
  // "\r\n").
  bool stderr_pty = false;
  // Windows only: the child runs under this process as its debugger, which
  // the system tells of every DLL load, whoever asks for it and however late
  // (ProcessResult::loaded_libraries). Wine's own trace (WINEDEBUG=+loaddll)
  // is no help here: wine writes it to the Unix standard error that a child
  // inherits from its parent, never to the child's redirected one.
  bool list_loaded_libraries = false;
};

// Arguments and paths are UTF-8. A program that cannot be started gives
// status 127, as from a shell. Throws std::runtime_error when the pipes or
// the process cannot be made.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// The built tarvolen executable.
std::string tarvolen_path();

// The version it states itself ("tarvolen 1.0.0" gives "1.0.0"); a text that
// names no version (and so matches none) when it states none.
std::string tarvolen_version();

// The contents of a file under tests/fixtures, or anywhere in the source tree.
std::string read_fixture(const std::string& relative_path);
std::string read_source_file(const std::string& relative_path);
std::string fixture_path(const std::string& relative_path);

}  // namespace tarvolen::test
