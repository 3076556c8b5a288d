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

// Let go of by the timer, or at once by the destructor. Plain flags under
// a mutex: std::stop_callback's deregistration can hang under wine.
struct FileHold::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;
  std::thread timer;
};

FileHold::FileHold(const std::filesystem::path& path, std::chrono::milliseconds duration)
    : state_(std::make_unique<State>()) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) throw std::runtime_error("cannot hold " + path.string() + " open");
  state_->timer = std::thread([state = state_.get(), handle, duration] {
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, duration, [state] { return state->ending; });
    ::close(handle);
  });
}

FileHold::~FileHold() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
  }
  state_->changed.notify_all();
  state_->timer.join();
}

}  // namespace tarvolen::test
