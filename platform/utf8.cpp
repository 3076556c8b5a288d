#include "platform/utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace tarvolen {

namespace {

// UTF-8 encodings of every code point with the Unicode White_Space property
// (PropList.txt): U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 25> white_space = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",         "\x20",         "\xC2\x85",
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Length of the white-space character that `text` starts (or ends) with, 0
// when there is none. A lead byte is never a continuation byte, so in
// well-formed UTF-8 a matched suffix is a whole character; bytes that are not
// well-formed never match and so end the trimming.
std::size_t leading_space(std::string_view text) {
  for (std::string_view ws : white_space) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::string_view ws : white_space) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

namespace {

// The code point of the well-formed sequence of `length` bytes at text[i].
char32_t code_point(std::string_view text, std::size_t i, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (length == 1) return b(0);
  char32_t code = b(0) & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (b(k) & 0x3Fu);
  return code;
}

struct CodeRange {
  char32_t first, last;
};

// Characters that do not show as themselves or may be drawn blank: every
// format character (Cf), every default-ignorable code point, every white
// space but U+0020, the blank characters outside those (U+2800 ...), and
// every unassigned or private-use code point, from U+00A0 on.
constexpr CodeRange invisible[] = {
#include "platform/unicode_invisible.inc"
};

// Characters drawn two columns wide (East_Asian_Width W and F).
constexpr CodeRange wide[] = {
#include "platform/unicode_wide.inc"
};

template <std::size_t N>
bool in_table(const CodeRange (&table)[N], char32_t code) {
  const auto* after = std::upper_bound(std::begin(table), std::end(table), code,
                                       [](char32_t c, const CodeRange& range) { return c < range.first; });
  return after != std::begin(table) && code <= (after - 1)->last;
}

// Appends the printed form of the piece of `text` at text[i] (a character,
// or one byte that is not well-formed UTF-8) to `out`; returns its bytes.
// An escaped piece, and only one, prints starting with a backslash.
std::size_t escape_piece(std::string_view text, std::size_t i, std::string& out) {
  const auto escaped = [&out](const char* form, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, form, value);
    out += buffer;
  };
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20 || byte == 0x7F) {
    if (byte == '\n')
      out += "\\n";
    else if (byte == '\r')
      out += "\\r";
    else if (byte == '\t')
      out += "\\t";
    else
      escaped("\\x%02x", byte);
    return 1;
  }
  if (byte == '\\') {
    out += "\\\\";
    return 1;
  }
  const std::size_t length = utf8_sequence_length(text, i);
  if (length == 0) {
    escaped("\\x%02x", byte);
    return 1;
  }
  const char32_t code = code_point(text, i, length);
  if (code >= 0x80 && code <= 0x9F) {
    escaped("\\u%04x", code);  // C1 controls
  } else if (in_table(invisible, code)) {
    escaped(code > 0xFFFF ? "\\U%08x" : "\\u%04x", code);
  } else {
    out.append(text.substr(i, length));
  }
  return length;
}

}  // namespace

PrintedPiece printed_piece(std::string_view text, std::size_t i) {
  std::string printed;
  const std::size_t bytes = escape_piece(text, i, printed);
  if (printed.starts_with('\\')) return {bytes, printed.size()};  // an escape, in ASCII
  return {bytes, in_table(wide, code_point(text, i, bytes)) ? std::size_t{2} : std::size_t{1}};
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += escape_piece(text, i, out);
  return out;
}

}  // namespace tarvolen
