#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/reports.h"

namespace tarvolen {
namespace {

using namespace std::chrono_literals;
using test::portfolio_report;
using test::ProcessOptions;
using test::run_process;
using test::tarvolen_path;

TEST(WorkerCount, AcceptsOnlyPositiveIntegers) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : {Case{"1", true}, Case{"16", true}, Case{"0", false}, Case{"", false}, Case{"-2", false},
                        Case{"4x", false}, Case{" 4", false}, Case{"99999999999999999999999", false}}) {
    EXPECT_EQ(parse_worker_count(c.text).has_value(), c.ok) << c.text;
  }
}

// A run that spawns nothing starts no thread; the first task starts them all
// and runs on one of them, not on the caller's thread.
TEST(Runtime, StartsItsWorkersWithTheFirstTask) {
  auto rt = Runtime::build(3);
  ASSERT_TRUE(rt);
  EXPECT_EQ((*rt)->worker_count(), 3u);
  EXPECT_EQ((*rt)->started_worker_count(), 0u);
  std::promise<std::thread::id> ran;
  ASSERT_TRUE((*rt)->spawn([&](std::stop_token) { ran.set_value(std::this_thread::get_id()); }));
  auto ran_on = ran.get_future();
  ASSERT_EQ(ran_on.wait_for(5s), std::future_status::ready);
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());
  EXPECT_EQ((*rt)->started_worker_count(), 3u);
  (*rt)->shutdown();
  EXPECT_EQ((*rt)->started_worker_count(), 0u);
}

// A wait in the style of the download's, which ends when a stop is
// requested. Shutdown must end it and drop the task queued behind it.
TEST(Runtime, ShutdownWakesWaitsAndDropsPendingTasks) {
  auto rt = Runtime::build(1);
  ASSERT_TRUE(rt);
  std::promise<void> waiting;
  std::atomic<bool> woken_task_returned{false};
  std::atomic<bool> pending_task_ran{false};
  ASSERT_TRUE((*rt)->spawn([&](std::stop_token stop) {
    // A wait that only a stop ends, looking at the stop between short
    // sleeps as the download's does.
    waiting.set_value();
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
    woken_task_returned = true;
  }));
  // Queued behind the blocked one.
  ASSERT_TRUE((*rt)->spawn([&](std::stop_token) { pending_task_ran = true; }));
  waiting.get_future().wait();

  const auto start = std::chrono::steady_clock::now();
  (*rt)->shutdown();
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(woken_task_returned);
  EXPECT_FALSE(pending_task_ran);
  EXPECT_LT(took, 2s);  // bound only against a hang; the wake is immediate

  // Spawning after shutdown drops the task (what spawn returns then is not the point here).
  std::atomic<bool> late{false};
  (void)(*rt)->spawn([&](std::stop_token) { late = true; });
  EXPECT_FALSE(late);
}

// A blocking task the test releases; `started` is set once it runs.
struct Gate {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

// The wait covers the tasks spawned before it: it ends when they have, even
// while a task spawned during the wait still runs, and reports a bound that
// ran out.
TEST(Runtime, WaitForTasksWaitsForTheTasksSpawnedSoFar) {
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt);
  Gate first;
  std::atomic<bool> first_ended{false};
  ASSERT_TRUE((*rt)->spawn([&](std::stop_token) {
    first.started.set_value();
    first.released.wait();
    first_ended = true;
  }));
  first.started.get_future().wait();
  EXPECT_FALSE((*rt)->wait_for_tasks(50ms));

  auto waited = std::async(std::launch::async, [&] { return (*rt)->wait_for_tasks(20s); });
  // Give the waiter time to take its count before the later task is spawned.
  std::this_thread::sleep_for(100ms);
  Gate later;
  ASSERT_TRUE((*rt)->spawn([&](std::stop_token stop) {
    later.started.set_value();
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
  }));
  later.started.get_future().wait();
  first.release.set_value();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);  // a bound against a hang only
  EXPECT_TRUE(waited.get());
  EXPECT_TRUE(first_ended);
  EXPECT_FALSE((*rt)->wait_for_tasks(50ms));  // the later one still runs
  (*rt)->shutdown();
  EXPECT_TRUE((*rt)->wait_for_tasks(0ms));
}

// A task that shutdown drops counts as ended: a program waiting for its
// tasks is not held up by one that will never run.
TEST(Runtime, WaitForTasksEndsWhenShutdownDropsThem) {
  auto rt = Runtime::build(1);
  ASSERT_TRUE(rt);
  Gate running;
  ASSERT_TRUE((*rt)->spawn([&](std::stop_token stop) {
    running.started.set_value();
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
  }));
  std::atomic<bool> dropped_ran{false};
  ASSERT_TRUE((*rt)->spawn([&](std::stop_token) { dropped_ran = true; }));
  running.started.get_future().wait();

  auto waited = std::async(std::launch::async, [&] { return (*rt)->wait_for_tasks(20s); });
  std::this_thread::sleep_for(50ms);
  (*rt)->shutdown();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  EXPECT_FALSE(dropped_ran);
}

// The override as the program meets it: the built binary run with the
// variable set, a value it refuses ending it before any report.

TEST(Runtime, WorkerOverride) {
  struct Case {
    std::string value;
    bool ok;
  };
  for (const Case& c : {Case{"1", true}, Case{"3", true}, Case{"0", false}, Case{"many", false}, Case{"", false}}) {
    SCOPED_TRACE("TARVOLEN_WORKER_THREADS=" + c.value);
    ProcessOptions o;
    o.env["TARVOLEN_WORKER_THREADS"] = c.value;
    auto r = run_process(tarvolen_path(), {"portfolio"}, o);
    if (c.ok) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, portfolio_report);
    } else {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.status, 1);
      EXPECT_NE(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Failed building the Runtime"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("TARVOLEN_WORKER_THREADS"), std::string::npos) << r.err;  // the cause
    }
  }
}

// The refusal quotes the variable's text: printed escaped, it cannot write
// to the terminal.
TEST(Runtime, WorkerOverrideRefusalIsShownEscaped) {
  ProcessOptions o;
  o.env["TARVOLEN_WORKER_THREADS"] = "4\x1b[2J\r";
  auto r = run_process(tarvolen_path(), {"portfolio"}, o);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("got '4\\x1b[2J\\r'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tarvolen
