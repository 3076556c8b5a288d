// The feed server's Retry-After, honoured across runs. A 429 or 503 answer
// that names a time to come back sets `not_before`, which the agent keeps
// beside the program with the feed state; a run before that time does not
// ask the server at all, and says so. A server (or whoever holds the
// network) cannot silence the updates for long: a wait is honoured for at
// most max_retry_wait from the time it is looked at.
//
// Tests: tests/apps/tarvolen-update/retry_after_test.cpp.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarvolen::agent {

using Seconds = std::chrono::sys_seconds;

inline constexpr std::chrono::seconds max_retry_wait = std::chrono::days(7);

// The time before which the feed must not be asked again, for an answer
// with `status` (429 or 503) and Retry-After `wait` received at `now`; a
// negative wait counts as none, a longer one than max_retry_wait is cut.
Seconds retry_not_before(Seconds now, std::chrono::seconds wait);

// The line for such an answer, when it comes: "the feed server answered 503
// (Retry-After 120 s): not asking again before 2027-01-04 10:02:00 UTC".
std::string retry_after_line(long status, std::chrono::seconds wait, Seconds not_before);

// At the start of a run: nullopt when the feed may be asked now, else the
// reason it is not ("not asking the feed server before 2027-01-04 10:02:00
// UTC, as it asked (Retry-After)"). A kept time further ahead than
// max_retry_wait (the clock was set back, or the file was changed) holds
// only until now + max_retry_wait.
std::optional<std::string> held_back_by_retry_after(std::optional<Seconds> not_before, Seconds now);

}  // namespace tarvolen::agent
