// Version order for update offers, and the white-space trimming it shares with
// the digest comparison.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "update/update.h"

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

// An optional single '+' and one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> read_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The numbers of a version text, one at a time. Pieces that do not read are
// dropped: they neither count as 0 nor end the list.
class VersionNumbers {
 public:
  explicit VersionNumbers(std::string_view text) : rest_(trim_unicode_whitespace(text)) {
    while (rest_.starts_with('v')) rest_.remove_prefix(1);
  }

  // The next number, or nullopt once the text is used up.
  std::optional<std::uint64_t> next() {
    while (!done_) {
      const std::size_t dot = rest_.find('.');
      const std::string_view piece = rest_.substr(0, dot);
      if (dot == std::string_view::npos) {
        done_ = true;
      } else {
        rest_.remove_prefix(dot + 1);
      }
      if (auto n = read_piece(piece)) return n;
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

bool is_newer_version(std::string_view current, std::string_view offered) {
  VersionNumbers have(current);
  VersionNumbers got(offered);
  for (;;) {
    const std::optional<std::uint64_t> a = have.next();
    const std::optional<std::uint64_t> b = got.next();
    if (!a && !b) return false;  // equal lists, a missing position counting as 0
    if (a.value_or(0) != b.value_or(0)) return b.value_or(0) > a.value_or(0);
  }
}

}  // namespace tarvolen
