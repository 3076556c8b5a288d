#include "apps/tarvolen-update/src/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace tarvolen::agent {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

TEST(ProgressText, ShowsBytesPercentRateAndTimeLeft) {
  struct Case {
    ProgressFigures figures;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0, std::nullopt, 0ms}, "0 B"},
      {{512, 1024, 0ms}, "512 B of 1.0 KiB (50%)"},
      {{3 * MiB, 12 * MiB, 2000ms}, "3.0 MiB of 12.0 MiB (25%), 1.5 MiB/s, 6 s left"},
      {{1536, std::nullopt, 1000ms}, "1.5 KiB, 1.5 KiB/s"},
      {{1 * MiB, 10 * MiB, 10000ms}, "1.0 MiB of 10.0 MiB (10%), 102.4 KiB/s, 1 min 30 s left"},
      {{1 * MiB, 1 * GiB, 10000ms}, "1.0 MiB of 1.0 GiB (0%), 102.4 KiB/s, 2 h 50 min left"},
      // The time left is rounded up: nothing left is the only "0 s".
      {{1000, 1001, 1000ms}, "1000 B of 1001 B (99%), 1000 B/s, 1 s left"},
      {{1001, 1001, 1000ms}, "1001 B of 1001 B (100%), 1001 B/s, 0 s left"},
      // More than announced (the download cuts it off): never past 100%.
      {{2000, 1000, 1000ms}, "2.0 KiB of 1000 B (100%), 2.0 KiB/s, 0 s left"},
      {{0, 0, 0ms}, "0 B of 0 B (100%)"},
      // No rate before any time has passed or any byte has come.
      {{0, 1000, 5000ms}, "0 B of 1000 B (0%)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(c.figures), c.text);
  }
}

struct Drawn {
  std::string text;
  ProgressLine::Clock::time_point now{};
  ProgressLine line(bool terminal) {
    return ProgressLine(
        terminal, [this](std::string_view s) { text += s; }, [this] { return now; });
  }
};

TEST(ProgressLine, RedrawsAtMostTenTimesASecondAndBlanksAtTheEnd) {
  Drawn d;
  ProgressLine line = d.line(true);
  line.show(100, 1000);
  EXPECT_EQ(d.text, "\r100 B of 1000 B (10%)");
  d.now += 50ms;
  line.show(200, 1000);  // too soon
  EXPECT_EQ(d.text, "\r100 B of 1000 B (10%)");
  d.now += 50ms;
  line.show(300, 1000);
  const std::string second = "300 B of 1000 B (30%), 2.9 KiB/s, 1 s left";
  EXPECT_EQ(d.text, "\r100 B of 1000 B (10%)\r" + second);
  // A shorter text covers the rest of the longer one with blanks.
  d.now += 100ms;
  line.show(0, std::nullopt);
  EXPECT_EQ(d.text, "\r100 B of 1000 B (10%)\r" + second + "\r0 B" + std::string(second.size() - 3, ' '));
  d.text.clear();
  line.clear();
  EXPECT_EQ(d.text, "\r   \r");
  d.text.clear();
  line.clear();  // nothing drawn since
  EXPECT_EQ(d.text, "");
}

TEST(ProgressLine, ASecondOfCallsDrawsElevenTimesAtMost) {
  Drawn d;
  ProgressLine line = d.line(true);
  for (int ms = 0; ms <= 1000; ms += 7) {
    d.now = ProgressLine::Clock::time_point{} + std::chrono::milliseconds(ms);
    line.show(static_cast<std::uint64_t>(ms), 1000);
  }
  // Drawn at 0 ms, then once in every 100 ms after the last draw.
  EXPECT_LE(std::ranges::count(d.text, '\r'), 11);
  EXPECT_GE(std::ranges::count(d.text, '\r'), 9);
}

TEST(ProgressLine, DrawsNothingOffATerminal) {
  Drawn d;
  ProgressLine line = d.line(false);
  line.show(100, 1000);
  d.now += 1s;
  line.show(1000, 1000);
  line.clear();
  EXPECT_EQ(d.text, "");
}

// The built helper draws one line, blanks it and writes "done".
TEST(ProgressLine, ATerminalGetsTheLineAndItsBlankingPipesAndFilesDoNot) {
  const std::string helper = TARVOLEN_PROGRESS_LINE_HELPER;
  const test::ProcessResult piped = test::run_process(helper, {});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "done\n");

  if (!test::has_pseudo_terminals()) GTEST_SKIP() << "pseudo-terminals exist only on POSIX; no console under test here";
  test::ProcessOptions on_terminal;
  on_terminal.stderr_pty = true;
  const test::ProcessResult drawn = test::run_process(helper, {}, on_terminal);
  EXPECT_EQ(drawn.status, 0);
  const std::string text = "512 B of 1.0 KiB (50%)";
  // The terminal turns the line break into "\r\n".
  EXPECT_EQ(drawn.err, "\r" + text + "\r" + std::string(text.size(), ' ') + "\rdone\r\n");

  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "err.txt";
  const test::ProcessResult to_file =
      test::run_process("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", helper, file.string()});
  EXPECT_EQ(to_file.status, 0);
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "done\n");
}

}  // namespace
}  // namespace tarvolen::agent
