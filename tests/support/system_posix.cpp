#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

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

struct FileHold::State {
  std::mutex mutex;
  std::condition_variable_any released;
  std::jthread timer;
};

FileHold::FileHold(const std::filesystem::path& path, std::chrono::milliseconds duration)
    : state_(std::make_unique<State>()) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) throw std::runtime_error("cannot hold " + path.string() + " open");
  state_->timer = std::jthread([state = state_.get(), handle, duration](std::stop_token stop) {
    std::unique_lock lock(state->mutex);
    state->released.wait_for(lock, stop, duration, [] { return false; });
    ::close(handle);
  });
}

FileHold::~FileHold() = default;  // the timer thread is stopped and joined first

}  // namespace tarvolen::test
