#include <signal.h>

#include <cstdlib>

#include "tests/support/system.h"

namespace tarvolen::test {

static_assert(SIGKILL == kill_signal);

bool running_on_windows() { return false; }
bool running_under_wine() { return false; }
bool has_pseudo_terminals() { return true; }
std::string closed_pipe_error_text() { return "Broken pipe"; }

bool only_owner_may_access(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  return (fs::status(path).permissions() & others) == fs::perms::none;
}

void kill_current_process() {
  ::raise(SIGKILL);
  std::abort();  // not reached
}

}  // namespace tarvolen::test
