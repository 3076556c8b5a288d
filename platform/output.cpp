#include "platform/output.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/std_streams.h"

namespace tarvolen {

namespace {
std::mutex& out_lock() {
  static std::mutex m;
  return m;
}
std::mutex& err_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

void print_out(std::string_view text) {
  Result<void> written;
  {
    std::lock_guard lock(out_lock());
    written = write_all(StdStream::Out, text);
  }
  if (!written) fatal("failed printing to stdout: " + written.error().message);
}

void print_err(std::string_view text) {
  std::lock_guard lock(err_lock());
  (void)write_all(StdStream::Err, text);
}

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  print_err(line);
  // _Exit: other threads may still hold locks that exit-time destructors need.
  // It also skips the exit-time handler that gives the console its mode back.
  restore_console_mode();
  std::_Exit(fatal_exit_status);
}

}  // namespace tarvolen
