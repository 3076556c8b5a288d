// UTF-8 text: the one well-formedness check that every reader of outside
// text uses, the one Unicode white-space trim, and the one escaping for print
// with the columns it takes (tests/platform/utf8_test.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvolen {

// Length of the well-formed UTF-8 sequence at text[i] (i < text.size()), or 0
// when it is not one (truncated, overlong, a surrogate, or above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// True when all of `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `text` without leading and trailing characters of the Unicode White_Space
// property, read as UTF-8 (bytes that are not well-formed are kept).
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` safe to print as one line, and unable to imitate anything: every
// control and invisible character escaped, so that text from outside (an
// offer, a server, a path) can neither write terminal escape sequences nor
// start a line of its own nor hide or reorder what it shows nor pass a blank
// for a space. C0 controls and DEL become "\n", "\r", "\t" or "\x1b"-style
// escapes; C1 controls (U+0080..U+009F) and every character that does not
// show as itself "\u202e"-style ones ("\U000e0041" above U+FFFF): every
// format character (general category Cf: bidi controls, zero-width
// characters, the soft hyphen, the BOM ...), every default-ignorable code
// point (the tag characters, the variation selectors, the Hangul fillers
// ...), every white space but U+0020, the characters drawn blank outside
// those (U+2800 BRAILLE PATTERN BLANK ...), and every unassigned or
// private-use code point, whose drawing no data can vouch for; from a table
// generated from Unicode's data (platform/unicode_invisible.inc,
// scripts/unicode-invisible.py); each byte that is not well-formed UTF-8
// "\xNN"; and a backslash "\\", so that no escape can be written literally.
// Everything else is kept. Escape once, where the text is printed: escaping
// again doubles every backslash.
std::string escape_controls(std::string_view text);

// One piece of `text` as escape_controls prints it: the bytes it reads at
// text[i] (i < text.size(); a character, or one byte that is not well-formed
// UTF-8) and the terminal columns its printed form takes: an escape its
// length, a character kept 2 when Unicode's East_Asian_Width is W or F
// (platform/unicode_wide.inc) and 1 otherwise, a combining mark too, so that
// no text is endless in columns. Cutting by these columns cuts what is seen.
struct PrintedPiece {
  std::size_t bytes, columns;
};
PrintedPiece printed_piece(std::string_view text, std::size_t i);

}  // namespace tarvolen
