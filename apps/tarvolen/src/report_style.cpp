#include "apps/tarvolen/src/report_style.h"

#include "platform/os.h"
#include "platform/std_streams.h"

namespace tarvolen {

std::string TerminalColor::sgr_code(bool background) const {
  switch (kind) {
    case Kind::Basic:
      return std::to_string((background ? 40 : 30) + index);
    case Kind::Bright:
      return std::to_string((background ? 100 : 90) + index);
    case Kind::Rgb:
      return fmt::format("{};2;{};{};{}", background ? 48 : 38, r, g, b);
  }
  return {};
}

StyledText header_text(std::string text, TerminalColor foreground) {
  return StyledText{std::move(text), foreground, std::nullopt, TextStyle::bold()};
}

bool decide_colour(const ColourInputs& in) {
  if (in.clicolor_force && *in.clicolor_force != "0") return true;
  if (in.no_color) return false;
  const bool clicolor_allows = !in.clicolor || *in.clicolor != "0";
  return clicolor_allows && in.stdout_is_terminal;
}

bool colour_enabled() {
  // A function-local static is initialised exactly once, even when several
  // threads ask first at the same moment.
  // A console that cannot show escape sequences gets plain headers rather
  // than raw codes.
  static const bool enabled = decide_colour(ColourInputs{
                                  env_var("CLICOLOR_FORCE"),
                                  env_var("NO_COLOR"),
                                  env_var("CLICOLOR"),
                                  is_terminal(StdStream::Out),
                              }) &&
                              enable_escape_sequences();
  return enabled;
}

std::string render(const StyledText& styled, bool colour) {
  if (!colour || (!styled.foreground && !styled.background && styled.style.empty())) return styled.text;
  std::string codes;
  auto add = [&codes](const std::string& code) {
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  static constexpr std::pair<TextStyle, const char*> style_codes[] = {
      {TextStyle::bold(), "1"}, {TextStyle::dimmed(), "2"}, {TextStyle::italic(), "3"}, {TextStyle::underline(), "4"}};
  for (const auto& [flag, code] : style_codes) {
    if (styled.style.contains(flag)) add(code);
  }
  if (styled.background) add(styled.background->sgr_code(true));
  if (styled.foreground) add(styled.foreground->sgr_code(false));
  return "\x1b[" + codes + "m" + styled.text + "\x1b[0m";
}

void print_header(const StyledText& header) { print_out(render(header, colour_enabled()) + "\n"); }

}  // namespace tarvolen
