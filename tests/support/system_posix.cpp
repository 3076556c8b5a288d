#include <signal.h>

#include <cstdlib>

#include "support/system.h"

namespace tarvolen::test {

static_assert(SIGKILL == kill_signal);

bool running_on_windows() { return false; }
bool running_under_wine() { return false; }
bool has_pseudo_terminals() { return true; }
std::string closed_pipe_error_text() { return "Broken pipe"; }

void kill_current_process() {
  ::raise(SIGKILL);
  std::abort();  // not reached
}

}  // namespace tarvolen::test
