/*
 * Formats a download's figures as text and redraws them in place on a terminal line. A carriage
 * return starts each drawing over the last one, and the width last drawn tells how much to cover
 * or blank. Drawing and clearing share that state under one mutex.
 */
#include "apps/tarvolen-update/src/progress_line.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/output.h"
#include "platform/std_streams.h"

namespace tarvolen::agent {

namespace {

// Steps of 1024 with one decimal: 1536 gives "1.5 KiB". Beyond the last unit the number just
// grows, since the loop stops at the end of the array.
std::string byte_text(double bytes) {
  if (bytes < 1024) return fmt::format("{} B", static_cast<std::uint64_t>(bytes));
  constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  bytes /= 1024;
  while (bytes >= 1024 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", bytes, units[unit]);
}

// Two units at most, the rest dropped: 3725 gives "1 h 2 min".
std::string duration_text(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min {} s", seconds / 60, seconds % 60);
  return fmt::format("{} h {} min", seconds / 3600, seconds % 3600 / 60);
}

}  // namespace

std::string progress_text(const ProgressFigures& figures) {
  std::string text = byte_text(static_cast<double>(figures.received));
  if (figures.total) {
    // A server that sends more than it announced is cut off by the
    // download; until then the line does not pass 100%.
    const std::uint64_t total = *figures.total;
    // An announced length of 0 counts as complete, which also avoids dividing by zero.
    const std::uint64_t percent = total == 0 ? 100 : std::min<std::uint64_t>(100, figures.received * 100 / total);
    text += fmt::format(" of {} ({}%)", byte_text(static_cast<double>(total)), percent);
  }
  // Both are needed: no elapsed time would divide the rate by zero, and no bytes would make the
  // rate zero, by which the time left is divided.
  if (figures.elapsed.count() > 0 && figures.received > 0) {
    const double rate = static_cast<double>(figures.received) * 1000.0 / static_cast<double>(figures.elapsed.count());
    text += ", " + byte_text(rate) + "/s";
    if (figures.total) {
      // Unsigned, so more bytes than announced would wrap to a huge remainder without this check.
      const std::uint64_t left = *figures.total > figures.received ? *figures.total - figures.received : 0;
      // Rounded up: "0 s left" only when nothing is left.
      const auto seconds = static_cast<std::uint64_t>((static_cast<double>(left) + rate - 1) / rate);
      text += ", " + duration_text(seconds) + " left";
    }
  }
  return text;
}

ProgressLine::ProgressLine(bool on_terminal, std::function<void(std::string_view)> write,
                           std::function<Clock::time_point()> now)
    : on_terminal_(on_terminal), write_(std::move(write)), now_(std::move(now)) {}

// The mutex makes the class neither copyable nor movable; the object is built directly in the
// caller's variable.
ProgressLine ProgressLine::on_standard_error() {
  return ProgressLine(is_terminal(StdStream::Err), [](std::string_view text) { print_err(text); });
}

void ProgressLine::show(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!on_terminal_) return;
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  if (!started_) started_ = now;
  // Figures that come too soon are skipped, not queued. The first call finds no last drawing, so
  // it draws at once, without a rate as no time has passed.
  if (last_drawn_ && now - *last_drawn_ < redraw_interval) return;
  last_drawn_ = now;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_);
  std::string line(1, '\r');
  line += progress_text({received, total, elapsed});
  // A shorter line than the last is padded, so that none of the last shows.
  const std::size_t width = line.size() - 1;
  // The width kept is that of the text without padding: after 40 characters, a line of 36 gets 4
  // spaces and 36 is kept, as the spaces have already wiped the rest.
  if (width < drawn_width_) line.append(drawn_width_ - width, ' ');
  drawn_width_ = width;
  write_(line);
}

void ProgressLine::clear() {
  if (!on_terminal_) return;
  std::lock_guard lock(mutex_);
  // Makes a second call harmless: the agent clears at the last byte and again once the update
  // ends.
  if (!last_drawn_) return;
  // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on "\r" + string.
  std::string blank(1, '\r');
  blank.append(drawn_width_, ' ');
  blank += '\r';
  write_(blank);
  // The next show then draws at once and times its rate from its own start.
  last_drawn_.reset();
  started_.reset();
  drawn_width_ = 0;
}

}  // namespace tarvolen::agent
