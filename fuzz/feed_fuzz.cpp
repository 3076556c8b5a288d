// Feeds arbitrary bytes to the feed reader, as a signed document and as the
// payload the signature vouches for, and checks properties that must hold
// for any input:
// - neither reading crashes, and no signed document passes without the
//   vendor's signature (the key here has no private half anyone holds);
// - a payload that reads held no NUL byte, names each program and system
//   once, in names the reader allows, and survives a round trip: the text
//   the signing tool would write for it reads back as the same feed, and is
//   written the same way again;
// - the feed's time form reads only what it writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/feed.h"
#include "update/release_version.h"

namespace {

using namespace tarvolen;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// The RFC 8032 test 1 public key: its private half is published, but no
// input here is signed with it, so every document must be refused.
constexpr std::string_view any_key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

bool same_feed(const Feed& x, const Feed& y) {
  if (x.sequence != y.sequence || x.expires != y.expires || x.entries.size() != y.entries.size()) return false;
  for (std::size_t i = 0; i < x.entries.size(); ++i) {
    const FeedEntry &a = x.entries[i], &b = y.entries[i];
    if (a.program != b.program || a.system != b.system || a.offer.version_available != b.offer.version_available ||
        a.offer.download_url != b.offer.download_url || a.offer.sha256 != b.offer.sha256 ||
        a.offer.signature_hex != b.offer.signature_hex || a.offer.mandatory != b.offer.mandatory) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto signed_read = read_signed_feed(text, any_key, std::chrono::system_clock::time_point());
  require(!signed_read);

  auto read = parse_feed_payload(text);
  if (read) {
    require(text.find('\0') == std::string_view::npos);
    for (const FeedEntry& entry : read->entries) {
      require(is_program_name(entry.program) && is_program_name(entry.system));
      require(find_feed_entry(*read, entry.program, entry.system) == &entry);
      require(entry.offer.signature_hex.has_value());
    }
    const std::string written = feed_payload_text(*read);
    auto again = parse_feed_payload(written);
    require(again.has_value() && same_feed(*again, *read) && feed_payload_text(*again) == written);
  }

  if (const auto time = parse_feed_time(text)) require(format_feed_time(*time) == text);
  return 0;
}
