// The download's progress line on a terminal: bytes, percent (when the total
// is known), rate and time left, redrawn in place at most ten times a second
// and blanked at the end. Where standard error is a file or a pipe, nothing
// of it is written.
//
// Tests: tests/apps/tarvolen-update/progress_line_test.cpp (the text, the
// redraw rate) and the helper run on a pseudo-terminal and on a pipe there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::agent {

struct ProgressFigures {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // the announced length, when there is one
  std::chrono::milliseconds elapsed{0};
};

// "3.1 MiB of 12.0 MiB (25%), 1.2 MiB/s, 8 s left"; without a total
// "3.1 MiB, 1.2 MiB/s"; the rate and the time left only once some time has
// passed and some bytes have come.
std::string progress_text(const ProgressFigures& figures);

// Draws progress_text on one line, each time over the last.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds redraw_interval{100};

  // `on_terminal`: whether anything is drawn at all; `write` takes each
  // piece of text; `now` is the clock the redraws are spaced by.
  ProgressLine(bool on_terminal, std::function<void(std::string_view)> write,
               std::function<Clock::time_point()> now = &Clock::now);

  // Standard error, drawn on only when it is a terminal.
  static ProgressLine on_standard_error();

  // The transfer's figures now; may be called from any thread, as often as
  // bytes arrive. The first call starts the clock of the rate.
  void show(std::uint64_t received, std::optional<std::uint64_t> total);

  // Blanks the line and leaves the cursor at its start, once something has
  // been drawn; the next text starts on a clean line.
  void clear();

 private:
  bool on_terminal_;
  std::function<void(std::string_view)> write_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> started_;
  std::optional<Clock::time_point> last_drawn_;
  std::size_t drawn_width_ = 0;
};

}  // namespace tarvolen::agent
