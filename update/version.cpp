// Version order for update offers.
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/utf8.h"
#include "update/update.h"
#include "update/version.h"

namespace tarvolen {

namespace {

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
  explicit VersionNumbers(std::string_view text)
      : rest_(version_without_v_prefix(trim_unicode_whitespace(text), VPrefix::every)) {}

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

std::string_view version_without_v_prefix(std::string_view text, VPrefix which) {
  while (text.starts_with('v')) {
    text.remove_prefix(1);
    if (which == VPrefix::one) break;
  }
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
