#include <gtest/gtest.h>

#include "apps/tarvolen/src/report_style.h"

namespace tarvolen {
namespace {

TEST(Render, CodesInOrderStyleBackgroundForeground) {
  StyledText all{"x", TerminalColor::cyan(), TerminalColor::bright(1), TextStyle::bold() | TextStyle::underline()};
  EXPECT_EQ(render(all, true), "\x1b[1;4;101;36mx\x1b[0m");
  EXPECT_EQ(render(all, false), "x");
  EXPECT_EQ(render(StyledText{"plain", std::nullopt, std::nullopt, TextStyle::none()}, true), "plain");
  EXPECT_EQ(
      render(StyledText{"rgb", TerminalColor::rgb(1, 2, 3), TerminalColor::rgb(4, 5, 6), TextStyle::none()}, true),
      "\x1b[48;2;4;5;6;38;2;1;2;3mrgb\x1b[0m");
}

TEST(Render, SixteenColourCodes) {
  for (std::uint8_t i = 0; i < 8; ++i) {
    EXPECT_EQ(TerminalColor::basic(i).sgr_code(false), std::to_string(30 + i));
    EXPECT_EQ(TerminalColor::basic(i).sgr_code(true), std::to_string(40 + i));
    EXPECT_EQ(TerminalColor::bright(i).sgr_code(false), std::to_string(90 + i));
    EXPECT_EQ(TerminalColor::bright(i).sgr_code(true), std::to_string(100 + i));
  }
}

}  // namespace
}  // namespace tarvolen
