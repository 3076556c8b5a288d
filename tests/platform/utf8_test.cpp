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
      {"the neighbours of the escaped ranges are kept", "\u00A1\u2010\u2027\u2070\uFE10\U0001D17B\u2801",
       "\u00A1\u2010\u2027\u2070\uFE10\U0001D17B\u2801"},
      {"wide characters are kept", "\u4E2D\uFF21\U0001F600", "\u4E2D\uFF21\U0001F600"},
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
      {"\u061C", R"(\u061c)"},  // Arabic letter mark, a bidi control
      {"\u180E", R"(\u180e)"},  // Mongolian vowel separator
      {"\u2061", R"(\u2061)"},
      {"\u2064", R"(\u2064)"},  // invisible operators
      {"\u206A", R"(\u206a)"},
      {"\u206F", R"(\u206f)"},  // deprecated format characters
      {"\u00AD", R"(\u00ad)"},  // soft hyphen
      {"\u034F", R"(\u034f)"},  // combining grapheme joiner
      {"\uFE00", R"(\ufe00)"},
      {"\uFE0F", R"(\ufe0f)"},  // variation selectors
      {"\u3164", R"(\u3164)"},
      {"\u115F", R"(\u115f)"},
      {"\u1160", R"(\u1160)"},
      {"\uFFA0", R"(\uffa0)"},  // Hangul fillers
      {"\uFFF9", R"(\ufff9)"},
      {"\uFFFB", R"(\ufffb)"},  // interlinear annotation
      {"\U0001D173", R"(\U0001d173)"},
      {"\U0001D17A", R"(\U0001d17a)"},  // musical format characters
      {"\U000E0001", R"(\U000e0001)"},
      {"\U000E0041", R"(\U000e0041)"},
      {"\U000E007F", R"(\U000e007f)"},  // tag characters
      {"\U000E0100", R"(\U000e0100)"},  // a supplementary variation selector
      // Drawn blank, though neither white space nor default-ignorable
      {"\u2800", R"(\u2800)"},          // Braille pattern blank
      {"\U00013441", R"(\U00013441)"},  // Egyptian hieroglyph full blank
      {"\U00013442", R"(\U00013442)"},  // ... half blank
      {"\U00016FE4", R"(\U00016fe4)"},  // Khitan small script filler
      {"\U0001D159", R"(\U0001d159)"},  // musical null notehead
      // No character the data can say is drawn visibly
      {"\u0378", R"(\u0378)"},          // unassigned
      {"\uFDD0", R"(\ufdd0)"},          // a noncharacter
      {"\U0010FFFF", R"(\U0010ffff)"},  // the last noncharacter
      {"\uE000", R"(\ue000)"},          // private use
      {"\U000F0000", R"(\U000f0000)"},  // supplementary private use
  };
  for (const Invisible& c : cases) {
    EXPECT_EQ(escape_controls(std::string("1.0") + c.text + "0"), std::string("1.0") + c.shown + "0") << c.shown;
  }
  // Tag characters spelling a word show as escapes, not as nothing.
  EXPECT_EQ(escape_controls("v1\U000E0072\U000E006D"), R"(v1\U000e0072\U000e006d)");
}

// The columns a piece takes as escape_controls prints it: an escape its
// length; a character kept by Unicode's East_Asian_Width, W and F 2, every
// other 1.
TEST(PrintedPiece, CountsTheColumnsOfWhatIsPrinted) {
  struct Piece {
    const char* name;
    std::string text;
    std::size_t columns;
  };
  const std::vector<Piece> cases = {
      {"ASCII", "a", 1},
      {"ambiguous width counts narrow", "\u2026", 1},
      {"narrow non-ASCII", "\u20B9", 1},
      {"CJK ideograph (W)", "\u4E2D", 2},
      {"Hangul syllable (W)", "\uAC00", 2},
      {"fullwidth letter (F)", "\uFF21", 2},
      {"emoji (W)", "\U0001F600", 2},
      {"supplementary ideograph (W)", "\U00020000", 2},
      {"a combining mark still counts", "\u0301", 1},
      {"an escaped wide space counts its escape", "\u3000", 6},
      {"U+2800 escaped", "\u2800", 6},
      {"a tag character escaped", "\U000E0041", 10},
      {"C1 control", "\xC2\x9B", 6},
      {"ESC", "\x1b", 4},
      {"line break", "\n", 2},
      {"backslash", "\\", 2},
      {"a byte that is not UTF-8", "\xff", 4},
  };
  for (const Piece& c : cases) {
    // Followed by more text: one piece is read, and only its bytes.
    const PrintedPiece piece = printed_piece(c.text + "x", 0);
    EXPECT_EQ(piece.columns, c.columns) << c.name;
    EXPECT_EQ(piece.bytes, c.text.size()) << c.name;
  }
  EXPECT_EQ(printed_piece("a\u4E2Db", 1).columns, 2u);
  // A truncated sequence: each byte is a piece of its own, escaped.
  const std::string truncated = "\xE4\xB8";
  EXPECT_EQ(printed_piece(truncated, 0).bytes, 1u);
  EXPECT_EQ(printed_piece(truncated, 0).columns, 4u);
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
