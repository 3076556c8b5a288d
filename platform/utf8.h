// UTF-8 text: the one well-formedness check that every reader of outside
// text uses, and the one Unicode white-space trim.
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
// control character escaped, so that text from outside (an offer, a server,
// a path) can neither write terminal escape sequences nor start a line of
// its own. C0 controls and DEL become "\n", "\r", "\t" or "\x1b"-style
// escapes; C1 controls (U+0080..U+009F) and the characters that change how a
// line reads without showing (bidi controls U+202A..U+202E and
// U+2066..U+2069, zero-width U+200B..U+200F and U+2060, U+2028, U+2029 and
// the BOM U+FEFF) "\u202e"-style ones; each byte that is not well-formed
// UTF-8 "\xNN"; and a backslash "\\", so that no escape can be written
// literally. Everything else is kept. Escape once, where the text is
// printed: escaping again doubles every backslash.
std::string escape_controls(std::string_view text);

}  // namespace tarvolen
