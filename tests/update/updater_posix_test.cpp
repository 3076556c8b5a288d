// An offer that has been announced always ends with a line of its own, even
// when not one worker thread can start to run its task. A child process (a
// death test) lowers its address-space limit below a thread's stack and
// makes an offer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/runtime.h"
#include "update/update.h"

namespace tarvolen {
namespace {

[[noreturn]] void offer_without_threads() {
  auto runtime = Runtime::build(1);
  if (!runtime) std::_Exit(2);
  auto updater = std::make_shared<Updater>(**runtime, std::string(64, '0'));

  // What is mapped now plus 1 MiB: a worker's stack (8 MiB) cannot be mapped.
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 1024 * 1024;
  const rlimit lowered{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &lowered) != 0) std::_Exit(2);

  offer_update(updater,
               UpdateMetadata{"0.2.0", "https://updates.invalid/tarvolen", std::string(64, '0'), std::nullopt, false});
  std::fflush(stderr);
  std::_Exit(runtime.value()->started_worker_count() == 0 ? 3 : 4);
}

TEST(OfferUpdateDeathTest, SaysSoWhenNoWorkerThreadCanRunTheTask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(offer_without_threads(), testing::ExitedWithCode(3),
              "^\\[OTA UPDATER\\] Background download failed: cannot start a worker thread\n$");
}

}  // namespace
}  // namespace tarvolen
