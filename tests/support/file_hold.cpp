#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/system.h"

namespace tarvolen::test {

// Let go of by the timer, or at once by the destructor. Plain flags under a
// mutex: std::stop_callback's deregistration can hang under wine.
struct FileHold::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;
  std::thread timer;
};

FileHold::FileHold(const std::filesystem::path& path, std::chrono::milliseconds duration)
    : state_(std::make_unique<State>()) {
  const std::intptr_t handle = open_for_hold(path);
  state_->timer = std::thread([state = state_.get(), handle, duration] {
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, duration, [state] { return state->ending; });
    close_hold(handle);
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
