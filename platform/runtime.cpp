#include "platform/runtime.h"

#include <charconv>
#include <system_error>

#include "platform/os.h"

namespace tarvolen {

Result<std::size_t> parse_worker_count(const std::string& text) {
  std::size_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (text.empty() || ec != std::errc() || ptr != last || value == 0) {
    return fail(std::string(worker_threads_env) + " must be a positive integer, got '" + text + "'");
  }
  return value;
}

Result<std::unique_ptr<Runtime>> Runtime::build() {
  std::size_t workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  if (auto text = env_var(worker_threads_env)) {
    auto parsed = parse_worker_count(*text);
    if (!parsed) return fail("Failed building the Runtime", parsed.error());
    workers = *parsed;
  }
  return build(workers);
}

Result<std::unique_ptr<Runtime>> Runtime::build(std::size_t workers) {
  if (workers == 0) return fail("Failed building the Runtime", Error("a runtime needs at least one worker"));
  return std::unique_ptr<Runtime>(new Runtime(workers));
}

Runtime::~Runtime() { shutdown(); }

std::size_t Runtime::started_worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

Result<void> Runtime::start_workers() {
  try {
    workers_.reserve(worker_count_);
    while (workers_.size() < worker_count_) {
      workers_.emplace_back([this] { worker_loop(stop_.get_token()); });
    }
  } catch (const std::exception& e) {
    // The workers that did start serve the tasks; with none, nothing can.
    if (workers_.empty()) return fail("cannot start a worker thread", Error(e.what()));
  }
  return {};
}

Result<void> Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!stop_.stop_requested()) {
      if (workers_.empty()) {
        if (auto started = start_workers(); !started) return started;
      }
      const std::uint64_t id = ++last_id_;
      unfinished_.insert(id);
      pending_.push_back(Pending{id, std::move(task)});
      ready_.notify_one();
      return {};
    }
  }
  // A task dropped after shutdown goes outside the lock: what it owns may
  // have work to do when it goes (an update tells its outcome then).
  task = nullptr;
  return {};
}

bool Runtime::wait_for_tasks(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  const std::uint64_t spawned = last_id_;
  return ended_.wait_for(lock, bound, [&] { return unfinished_.empty() || *unfinished_.begin() > spawned; });
}

void Runtime::shutdown() {
  std::deque<Pending> dropped;
  {
    std::lock_guard lock(mutex_);
    // Idle workers see it at once (below); a running task at its next look
    // at its token, which every wait makes at least every 50 ms.
    stop_.request_stop();
    dropped.swap(pending_);
  }
  ready_.notify_all();
  // Destroyed outside the lock (see spawn), then counted as ended.
  for (Pending& task : dropped) {
    task.task = nullptr;
    std::lock_guard lock(mutex_);
    unfinished_.erase(task.id);
  }
  ended_.notify_all();
  // No spawn starts a worker once the stop is requested, so the list no
  // longer changes.
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void Runtime::worker_loop(std::stop_token stop) {
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(mutex_);
      // The stop is read under the runtime's own lock, which shutdown holds
      // to request it: no wake-up can fall between the test and the wait.
      ready_.wait(lock, [&] { return stop.stop_requested() || !pending_.empty(); });
      if (stop.stop_requested()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    next.task(stop);
    // What the task captured goes before it counts as ended: a waiter may
    // then rely on everything the task owned being gone.
    next.task = nullptr;
    {
      std::lock_guard lock(mutex_);
      unfinished_.erase(next.id);
    }
    ended_.notify_all();
  }
}

}  // namespace tarvolen
