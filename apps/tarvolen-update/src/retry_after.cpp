/*
 * Works out until when the feed server is left alone after a Retry-After, and words that for the
 * user. The same limit is applied when an answer arrives and again when a later run looks at the
 * kept time.
 */
#include "apps/tarvolen-update/src/retry_after.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarvolen::agent {

namespace {

// Calendar arithmetic of the standard library, whatever the local time zone.
std::string utc_text(Seconds time) {
  // Rounds down to midnight, so that the remainder is a time of day from 0 up, even for times
  // before 1970.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

}  // namespace

Seconds retry_not_before(Seconds now, std::chrono::seconds wait) {
  return now + std::clamp(wait, std::chrono::seconds(0), max_retry_wait);
}

// The wait is printed as passed in, while the time shown may come from a shortened one: 864000 s
// (10 days) appears beside a time 7 days ahead.
std::string retry_after_line(long status, std::chrono::seconds wait, Seconds not_before) {
  return fmt::format("the feed server answered {} (Retry-After {} s): not asking again before {}", status, wait.count(),
                     utc_text(not_before));
}

std::optional<std::string> held_back_by_retry_after(std::optional<Seconds> not_before, Seconds now) {
  // At exactly the kept time the feed may be asked again.
  if (!not_before || *not_before <= now) return std::nullopt;
  const Seconds until = std::min(*not_before, now + max_retry_wait);
  return fmt::format("not asking the feed server before {}, as it asked (Retry-After)", utc_text(until));
}

}  // namespace tarvolen::agent
