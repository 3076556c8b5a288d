// A small task runtime: a fixed pool of worker threads that run detached
// background tasks (the update tasks) beside the main thread.
//
// Tasks receive a stop token. Their waits (a network request, a read of a
// response body, the update lock) look at it at least every
// stop_poll_interval, so shutdown() ends every
// wait promptly; a task stopped that way returns without output. (Not a
// std::stop_callback: its deregistration, racing the stop request, was seen
// to hang under wine.)
// Work between waits is never interrupted: shutdown() joins the workers, so a
// task busy with a step that has no waits (verification, the file swap)
// finishes that step before the process exits.
//
// The workers start with the first spawned task: most runs spawn none, and
// starting threads they never use was a visible part of start-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace tarvolen {

// How long a task's wait may go without looking at its stop token: the
// bound on how long shutdown() waits for a waiting task to notice.
inline constexpr std::chrono::milliseconds stop_poll_interval{50};

// Environment variable that overrides the number of worker threads.
inline constexpr const char* worker_threads_env = "TARVOLEN_WORKER_THREADS";

class Runtime {
 public:
  using Task = std::function<void(std::stop_token)>;

  // One worker per logical processor (at least one), or the positive integer
  // in TARVOLEN_WORKER_THREADS. Fails with "Failed building the Runtime" and
  // the cause when the variable holds anything else. No thread starts yet.
  [[nodiscard]] static Result<std::unique_ptr<Runtime>> build();
  [[nodiscard]] static Result<std::unique_ptr<Runtime>> build(std::size_t workers);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // shuts down

  // Starts a detached task on a worker, starting the workers first if this is
  // the first task. After shutdown() the task is dropped; so it is when not
  // one worker thread could be started (the error says why).
  [[nodiscard]] Result<void> spawn(Task task);

  // Waits until every task spawned so far has ended (run to its end, or
  // dropped by shutdown), at most `bound`; false when the bound ran out.
  // Tasks spawned during the wait are not waited for. Call it from outside
  // the runtime's tasks: a task waiting for itself waits out the bound.
  //
  //   for (auto& offer : offers) start_update(updater, offer);
  //   if (!runtime.wait_for_tasks(std::chrono::minutes(5))) ...  // then shutdown()
  [[nodiscard]] bool wait_for_tasks(std::chrono::milliseconds bound);

  // Asks every task to stop (waking its waits), drops tasks that have not
  // started, and joins the workers. Idempotent.
  void shutdown();

  // The configured number of workers, whether or not they have started.
  std::size_t worker_count() const { return worker_count_; }
  // The workers running now: 0 until the first spawn.
  std::size_t started_worker_count() const;

 private:
  explicit Runtime(std::size_t workers) : worker_count_(workers) {}
  [[nodiscard]] Result<void> start_workers();  // with mutex_ held
  void worker_loop(std::stop_token stop);

  const std::size_t worker_count_;
  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  struct Pending {
    std::uint64_t id = 0;
    Task task;
  };
  std::deque<Pending> pending_;
  // Tasks are numbered as they are spawned; a number leaves `unfinished_`
  // when its task has ended or was dropped, and `ended_` is told.
  std::uint64_t last_id_ = 0;
  std::set<std::uint64_t> unfinished_;
  std::condition_variable ended_;
  std::stop_source stop_;
  std::vector<std::jthread> workers_;
};

// Reads TARVOLEN_WORKER_THREADS-style text: a positive decimal integer.
[[nodiscard]] Result<std::size_t> parse_worker_count(const std::string& text);

}  // namespace tarvolen
