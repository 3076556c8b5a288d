// Feeds arbitrary bytes to the offer reader and the version order, and checks
// properties that must hold for any input:
// - the reader never crashes, accepts no text with a NUL byte (JSON allows no
//   raw NUL anywhere, so an accepted one means bytes left unread), and a read
//   offer survives a round trip through JSON unchanged;
// - "newer" is irreflexive and asymmetric, and trimming is idempotent and does
//   not change the order.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "update/update.h"

namespace {

using namespace tarvolen;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

void check_order(std::string_view a, std::string_view b) {
  require(!is_newer_version(a, a));
  require(!(is_newer_version(a, b) && is_newer_version(b, a)));
  const std::string_view trimmed = trim_unicode_whitespace(a);
  require(trim_unicode_whitespace(trimmed) == trimmed);
  require(is_newer_version(trimmed, b) == is_newer_version(a, b));
}

bool same_offer(const UpdateMetadata& x, const UpdateMetadata& y) {
  return x.version_available == y.version_available && x.download_url == y.download_url && x.sha256 == y.sha256 &&
         x.signature_hex == y.signature_hex && x.mandatory == y.mandatory;
}

void check_round_trip(const UpdateMetadata& offer) {
  nlohmann::json json = {{"version_available", offer.version_available},
                         {"download_url", offer.download_url},
                         {"sha256", offer.sha256},
                         {"mandatory", offer.mandatory}};
  json["signature_hex"] = offer.signature_hex ? nlohmann::json(*offer.signature_hex) : nlohmann::json(nullptr);
  auto again = parse_update_metadata(json.dump());
  require(again.has_value() && again->has_value() && same_offer(**again, offer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto read = parse_update_metadata(text);
  if (read) require(text.find('\0') == std::string_view::npos);
  if (read && *read) {
    const UpdateMetadata& offer = **read;
    check_round_trip(offer);
    check_order(offer.version_available, "0.1.0");
    check_order("0.1.0", offer.version_available);
    (void)is_allowed_download_url(offer.download_url);
  }

  // The raw bytes as two version texts, split at the first line break.
  const std::size_t split = text.find('\n');
  const std::string_view first = text.substr(0, split);
  const std::string_view second = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  check_order(first, second);
  check_order(second, first);
  (void)is_allowed_download_url(text);
  return 0;
}
