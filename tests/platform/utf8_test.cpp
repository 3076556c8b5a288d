// UTF-8 text: the white-space trim, and the escaping that makes outside
// text safe to print.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvolen {
namespace {

struct Case {
  const char* name;
  std::string text, shown;
};

TEST(EscapeControls, EscapesEveryControlAndKeepsEverythingElse) {
  const std::vector<Case> cases = {
      {"plain text, spaces and punctuation", "v1.2.0 (Current: v0.1.0) | x", "v1.2.0 (Current: v0.1.0) | x"},
      {"Unicode text", "Tarvolen — ₹ 1,00,000 ✓", "Tarvolen — ₹ 1,00,000 ✓"},
      {"a backslash is doubled, so an escape cannot be written literally", R"(C:\Program Files\a\x1b\n)",
       R"(C:\\Program Files\\a\\x1b\\n)"},
      {"bidi override and isolates", "a\u202Eb\u2066c\u2069d\u202A", R"(a\u202eb\u2066c\u2069d\u202a)"},
      {"zero-width characters and the BOM", "a\u200Bb\u200Fc\u2060d\uFEFF", R"(a\u200bb\u200fc\u2060d\ufeff)"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"the neighbours of the escaped ranges are kept", "\u00A1\u2010\u2027\u2070\uFE10\U0001D17B",
       "\u00A1\u2010\u2027\u2070\uFE10\U0001D17B"},
      {"line breaks and tab", "a\nb\r\tc", R"(a\nb\r\tc)"},
      {"ESC and its sequence", "\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\x07)"},
      {"NUL, DEL and the last C0", std::string("a\0b\x7f\x1f", 5), R"(a\x00b\x7f\x1f)"},
      {"C1 controls: NEL and CSI",
       "a\xC2\x85"
       "b\xC2\x9b"
       "c\xC2\x80",
       R"(a\u0085b\u009bc\u0080)"},
      {"white space other than the space", "a\u00A0b\u2003c\u3000d\u1680", R"(a\u00a0b\u2003c\u3000d\u1680)"},
      {"bytes that are not UTF-8",
       "a\x9b"
       "b\xff\xC2",
       R"(a\x9bb\xff\xc2)"},
      {"an overlong ESC", "\xC0\x9B", R"(\xc0\x9b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.name;
}

// Every character that does not show as itself: the format characters
// (Cf) and the default-ignorable code points, which can hide or reorder
// text, tag characters hiding whole words among them.
TEST(EscapeControls, EscapesEveryInvisibleCharacter) {
  struct Invisible {
    const char* text;
    const char* shown;
  };
  const std::vector<Invisible> cases = {
      {"\u061C", R"(\u061c)"},                                   // Arabic letter mark, a bidi control
      {"\u180E", R"(\u180e)"},                                   // Mongolian vowel separator
      {"\u2061", R"(\u2061)"},         {"\u2064", R"(\u2064)"},  // invisible operators
      {"\u206A", R"(\u206a)"},         {"\u206F", R"(\u206f)"},  // deprecated format characters
      {"\u00AD", R"(\u00ad)"},                                   // soft hyphen
      {"\u034F", R"(\u034f)"},                                   // combining grapheme joiner
      {"\uFE00", R"(\ufe00)"},         {"\uFE0F", R"(\ufe0f)"},  // variation selectors
      {"\u3164", R"(\u3164)"},         {"\u115F", R"(\u115f)"},
      {"\u1160", R"(\u1160)"},         {"\uFFA0", R"(\uffa0)"},          // Hangul fillers
      {"\uFFF9", R"(\ufff9)"},         {"\uFFFB", R"(\ufffb)"},          // interlinear annotation
      {"\U0001D173", R"(\U0001d173)"}, {"\U0001D17A", R"(\U0001d17a)"},  // musical format characters
      {"\U000E0001", R"(\U000e0001)"}, {"\U000E0041", R"(\U000e0041)"},
      {"\U000E007F", R"(\U000e007f)"},  // tag characters
      {"\U000E0100", R"(\U000e0100)"},  // a supplementary variation selector
  };
  for (const Invisible& c : cases) {
    EXPECT_EQ(escape_controls(std::string("1.0") + c.text + "0"), std::string("1.0") + c.shown + "0") << c.shown;
  }
  // Tag characters spelling a word show as escapes, not as nothing.
  EXPECT_EQ(escape_controls("v1\U000E0072\U000E006D"), R"(v1\U000e0072\U000e006d)");
}

TEST(TrimUnicodeWhitespace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  // Every code point with the White_Space property, in UTF-8.
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84"
      "\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim_unicode_whitespace(all + "a b" + all), "a b");
  EXPECT_EQ(trim_unicode_whitespace(all), "");
  // Not white space: ZERO WIDTH SPACE, BOM, a lone continuation byte.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  EXPECT_EQ(trim_unicode_whitespace(" \x85x\xA0 "), "\x85x\xA0");
}

}  // namespace
}  // namespace tarvolen
