/*
 * Checks the time before which the feed server is not asked again: how it is computed from a wait,
 * how it is worded, and whether it holds back a later run. Every case is measured from the fixed
 * time now, so the expected dates are exact.
 */
#include "apps/tarvolen-update/src/retry_after.h"

#include <gtest/gtest.h>

namespace tarvolen::agent {
namespace {

using namespace std::chrono_literals;

// 2027-01-04 10:00:00 UTC.
constexpr Seconds now{std::chrono::sys_days{std::chrono::year{2027} / 1 / 4} + 10h};

TEST(RetryAfter, TheWaitIsKeptWithinItsBound) {
  EXPECT_EQ(retry_not_before(now, 120s), now + 120s);
  // A negative wait counts as none, and one of 365 days is cut to max_retry_wait.
  EXPECT_EQ(retry_not_before(now, -5s), now);
  EXPECT_EQ(retry_not_before(now, std::chrono::days(365)), now + max_retry_wait);
}

TEST(RetryAfter, TheAnswerSaysWhenTheNextAskIs) {
  EXPECT_EQ(retry_after_line(503, 120s, now + 120s),
            "the feed server answered 503 (Retry-After 120 s): not asking again before 2027-01-04 10:02:00 UTC");
}

TEST(RetryAfter, ARunBeforeTheKeptTimeDoesNotAsk) {
  struct Case {
    std::optional<Seconds> not_before;
    std::optional<std::string> held;
  };
  // The limit is exclusive: a kept time equal to now no longer holds the run back, one second
  // later does. The 400-day case is cut to seven days, from 4 to 11 January.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {now - 1s, std::nullopt},
      {now, std::nullopt},
      {now + 1s, "not asking the feed server before 2027-01-04 10:00:01 UTC, as it asked (Retry-After)"},
      // A kept time far ahead (a clock set back, a changed file) holds a week at most.
      {now + std::chrono::days(400),
       "not asking the feed server before 2027-01-11 10:00:00 UTC, as it asked (Retry-After)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held.value_or("asks"));
    EXPECT_EQ(held_back_by_retry_after(c.not_before, now), c.held);
  }
}

}  // namespace
}  // namespace tarvolen::agent
