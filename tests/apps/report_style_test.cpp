// The report conventions: the styled text's escape codes, and the colour
// decision as a user meets it (the built binary run as a child process,
// colour checked on a real pseudo-terminal).
#include "apps/tarvolen/src/report_style.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/system.h"

namespace tarvolen {
namespace {

using test::ProcessOptions;
using test::run_process;
using test::tarvolen_path;

TEST(Render, CodesInOrderStyleBackgroundForeground) {
  StyledText all{"x", TerminalColor::cyan(), TerminalColor::bright(1), TextStyle::bold() | TextStyle::underline()};
  // The initializer lists the foreground before the background, but the codes come out the other
  // way round: bold 1, underline 4, bright(1) as background 100 + 1 = 101, then cyan as foreground
  // 36.
  EXPECT_EQ(render(all, true), "\x1b[1;4;101;36mx\x1b[0m");
  EXPECT_EQ(render(all, false), "x");
  // With no colour and no style there is nothing to reset, so even with colour on the text comes
  // back bare.
  EXPECT_EQ(render(StyledText{"plain", std::nullopt, std::nullopt, TextStyle::none()}, true), "plain");
  EXPECT_EQ(
      render(StyledText{"rgb", TerminalColor::rgb(1, 2, 3), TerminalColor::rgb(4, 5, 6), TextStyle::none()}, true),
      "\x1b[48;2;4;5;6;38;2;1;2;3mrgb\x1b[0m");
}

TEST(Render, SixteenColourCodes) {
  // A background code is its foreground code plus 10: for i = 7 the four are 37, 47, 97 and 107.
  for (std::uint8_t i = 0; i < 8; ++i) {
    EXPECT_EQ(TerminalColor::basic(i).sgr_code(false), std::to_string(30 + i));
    EXPECT_EQ(TerminalColor::basic(i).sgr_code(true), std::to_string(40 + i));
    EXPECT_EQ(TerminalColor::bright(i).sgr_code(false), std::to_string(90 + i));
    EXPECT_EQ(TerminalColor::bright(i).sgr_code(true), std::to_string(100 + i));
  }
}

// ---- Colour ----------------------------------------------------------------

constexpr const char* esc = "\x1b[";

TEST(Colour, ForcedHeaderIsBoldThenColourThenReset) {
  ProcessOptions o;
  o.env["CLICOLOR_FORCE"] = "1";
  auto r = run_process(tarvolen_path(), {"portfolio"}, o);
  // The newline is kept in the slice, so the reset must come before it. Without a newline, npos +
  // 1 wraps to 0 and the comparison fails on an empty string.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "\x1b[1;36m🏛️ [ED2] Brisane Wealth Management Unified Platform (Quorrin Mini)\x1b[0m\n");
  // Only the header is styled.
  EXPECT_EQ(r.out.find(esc, r.out.find('\n')), std::string::npos);
}

TEST(Colour, TerminalDecisionFollowsTheVariables) {
  if (!test::has_pseudo_terminals()) {
    GTEST_SKIP() << "a terminal is made with a pseudo-terminal, which exists only on POSIX";
  }
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    bool coloured;
  };
  // NO_COLOR turns colour off by being set, even to nothing or to "0". CLICOLOR_FORCE=1 overrides
  // CLICOLOR=0, while CLICOLOR_FORCE=0 forces nothing and leaves NO_COLOR in effect.
  const std::vector<Case> cases = {
      {{}, true},
      {{{"NO_COLOR", ""}}, false},
      {{{"CLICOLOR", "0"}}, false},
      {{{"CLICOLOR", "1"}}, true},
      {{{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}}, true},
      {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "0"}}, false},
      {{{"NO_COLOR", "0"}}, false},
      {{{"CLICOLOR_FORCE", "\xff"}, {"CLICOLOR", "0"}}, false},  // not valid Unicode: unset
  };
  for (const auto& c : cases) {
    ProcessOptions o;
    // The first row expects colour with no variable set, which depends on standard output being a
    // terminal.
    o.stdout_pty = true;
    o.env = c.env;
    std::string label;
    for (const auto& [k, v] : c.env) label += k + "=" + v.value_or("") + " ";
    SCOPED_TRACE(label);
    auto r = run_process(tarvolen_path(), {"portfolio"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(esc) != std::string::npos, c.coloured) << r.out;
  }
}

}  // namespace
}  // namespace tarvolen
