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

}  // namespace
}  // namespace tarvolen
