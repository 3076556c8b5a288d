#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/system.h"

namespace tarvolen::test {

static_assert(SIGKILL == kill_signal);

bool running_on_windows() { return false; }
bool running_under_wine() { return false; }
bool has_pseudo_terminals() { return true; }

NativeDllsFirst::NativeDllsFirst(const std::string&, const std::vector<std::string>&) {}
NativeDllsFirst::~NativeDllsFirst() = default;
std::string closed_pipe_error_text() { return "Broken pipe"; }

void let_everyone_write(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0666) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

bool only_owner_may_access(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  return (fs::status(path).permissions() & others) == fs::perms::none;
}

void kill_current_process() {
  ::raise(SIGKILL);
  std::abort();  // not reached
}

std::intptr_t open_for_hold(const std::filesystem::path& path) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) throw std::runtime_error("cannot hold " + path.string() + " open");
  return handle;
}

void close_hold(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace tarvolen::test
