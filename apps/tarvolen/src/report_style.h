// Console report conventions shared by every engine: the styled header
// line, the colour decision, and report lines printed in one locked write.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/output.h"

namespace tarvolen {

// A terminal colour: one of the eight basic colours, its bright variant, or
// an RGB triple.
struct TerminalColor {
  enum class Kind : std::uint8_t { Basic, Bright, Rgb };
  Kind kind = Kind::Basic;
  std::uint8_t index = 0;  // 0..7 for Basic and Bright: black .. white
  std::uint8_t r = 0, g = 0, b = 0;

  static constexpr TerminalColor basic(std::uint8_t i) { return {Kind::Basic, i}; }
  static constexpr TerminalColor bright(std::uint8_t i) { return {Kind::Bright, i}; }
  static constexpr TerminalColor rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return {Kind::Rgb, 0, red, green, blue};
  }
  static constexpr TerminalColor black() { return basic(0); }
  static constexpr TerminalColor red() { return basic(1); }
  static constexpr TerminalColor green() { return basic(2); }
  static constexpr TerminalColor yellow() { return basic(3); }
  static constexpr TerminalColor blue() { return basic(4); }
  static constexpr TerminalColor magenta() { return basic(5); }
  static constexpr TerminalColor cyan() { return basic(6); }
  static constexpr TerminalColor white() { return basic(7); }

  // SGR parameters: "36" as foreground, "46" as background, "38;2;r;g;b" ...
  std::string sgr_code(bool background) const;

  friend constexpr bool operator==(const TerminalColor&, const TerminalColor&) = default;
};

// A set of style flags, combined with |.
struct TextStyle {
  std::uint8_t bits = 0;

  static constexpr TextStyle none() { return {0}; }
  static constexpr TextStyle bold() { return {1u << 0}; }
  static constexpr TextStyle dimmed() { return {1u << 1}; }
  static constexpr TextStyle italic() { return {1u << 2}; }
  static constexpr TextStyle underline() { return {1u << 3}; }

  constexpr bool empty() const { return bits == 0; }
  constexpr bool contains(TextStyle other) const { return (bits & other.bits) == other.bits; }
  friend constexpr TextStyle operator|(TextStyle a, TextStyle b) {
    return {static_cast<std::uint8_t>(a.bits | b.bits)};
  }
  friend constexpr bool operator==(TextStyle, TextStyle) = default;
};

struct StyledText {
  std::string text;
  std::optional<TerminalColor> foreground;
  std::optional<TerminalColor> background;
  TextStyle style;
};

// A bold header in the given foreground colour.
StyledText header_text(std::string text, TerminalColor foreground);

// Whether styled text carries escape sequences. Decided once per process:
// CLICOLOR_FORCE (not "0") forces it on; else NO_COLOR (any value) turns it
// off; else it is on when CLICOLOR is unset or not "0" and standard output is
// a terminal.
bool colour_enabled();

// The decision itself, from the three variables and the terminal test.
struct ColourInputs {
  std::optional<std::string> clicolor_force;
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor;
  bool stdout_is_terminal = false;
};
bool decide_colour(const ColourInputs& inputs);

// ESC[<style>;<background>;<foreground>m text ESC[0m, or the text alone when
// colour is off or there is nothing to apply.
std::string render(const StyledText& styled, bool colour);

// Writes the rendering and "\n" to standard output in one print.
void print_header(const StyledText& header);

// Formats one report line and writes it to standard output in one print.
template <class... Args>
void print_line(fmt::format_string<Args...> format, Args&&... args) {
  print_out(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tarvolen
