// The vendor's update feed: one small signed JSON document, served as a
// static file, that names the current release of each program for each
// system (docs/feed.md describes the format). The agent fetches it, reads
// it here, and refuses it before any download when it is not signed by the
// built-in key, has expired (a freeze), rolls back to an older sequence
// than this install accepted (a rollback), is over max_feed_bytes, or does
// not read.
//
// The envelope carries the payload as a JSON string, and the signature
// covers feed_signing_context plus the payload's exact bytes, so nothing is
// canonicalised and the signature is checked before the payload is parsed.
//
// Tests: tests/update/feed_test.cpp; the signing tool in
// tests/tools/sign_feed_main_test.cpp; fuzz/feed_fuzz.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/program_kind.h"
#include "update/update.h"

namespace tarvolen {

inline constexpr std::size_t max_feed_bytes = 65536;

// What the signature covers before the payload's bytes: it sets a feed's
// signature apart from an offer's (which is over a digest's text), so one
// can never pass for the other.
inline constexpr std::string_view feed_signing_context = "tarvolen feed v1\n";

// The payload's format number this reader reads.
inline constexpr std::uint64_t feed_format = 1;

// The longest program or system name an entry may carry.
inline constexpr std::size_t max_feed_name_length = 64;

struct FeedEntry {
  std::string program;   // "tarvolen", "tarvolen-update"
  std::string system;    // "linux-x86_64", "windows-x86_64"
  UpdateMetadata offer;  // version_available, download_url, sha256, signature_hex, mandatory
};

struct Feed {
  std::uint64_t sequence = 0;
  std::chrono::sys_seconds expires;
  std::vector<FeedEntry> entries;
};

// Checks the size, then the signature over the exact bytes with
// `verifying_key_hex`, then parses, then the expiry against `now`. Each
// refusal names why:
//   "The update feed is over 64 KiB",
//   "The update feed cannot be read: <why>" (the envelope or the payload),
//   "The update feed is not signed by this program's vendor key" (the
//   verification's fault as its cause),
//   "The update feed expired at <expires> (now <now>)".
[[nodiscard]] Result<Feed> read_signed_feed(std::string_view bytes, std::string_view verifying_key_hex,
                                            std::chrono::system_clock::time_point now);

// The payload alone, unsigned: for the vendor's tools, which check what
// they are about to sign or have signed. The same reading as above, with no
// signature and no expiry check.
[[nodiscard]] Result<Feed> parse_feed_payload(std::string_view payload);

// One offer as tarvolen-sign-release prints it, read as an entry of a
// feed: the offer reader's reading plus its "program" and "system", and a
// signature_hex. Failures say what is wrong, without a prefix.
[[nodiscard]] Result<FeedEntry> parse_feed_entry(std::string_view json);

// The rollback rule: refuses a sequence lower than the last one this
// install accepted: "The update feed's sequence <N> is lower than <M>, the
// last one this install accepted: a rollback". An equal sequence is the
// same feed fetched again, and passes.
[[nodiscard]] Result<void> check_feed_sequence(const Feed& feed, std::optional<std::uint64_t> last_accepted);

// The entry for `program` on `system`, or nullptr.
const FeedEntry* find_feed_entry(const Feed& feed, std::string_view program, std::string_view system);

// This build's system name: "linux-x86_64" or "windows-x86_64".
std::string_view this_system_name();

// The system name of a program of `kind`, for the systems the project
// releases for (release_systems); nullopt for any other kind.
std::optional<std::string_view> system_name_of(const ProgramKind& kind);

// The build setting update_feed_url (a CMake cache variable like
// update_verifying_key_hex); empty: this build has no update service.
std::string_view default_feed_url();

// An instant as the feed writes it: RFC 3339 UTC, "2027-02-01T00:00:00Z".
std::string format_feed_time(std::chrono::sys_seconds time);

// Reads that form strictly (digits where digits belong, a valid date and
// time, seconds 00 to 59, the 'Z'); nullopt for anything else.
std::optional<std::chrono::sys_seconds> parse_feed_time(std::string_view text);

// The payload's text for `feed`, as the signing tool writes it: one JSON
// object, entries in the order given, every offer field written.
std::string feed_payload_text(const Feed& feed);

// The envelope for a payload and its signature (128 hex digits).
std::string feed_envelope_text(std::string_view payload, std::string_view signature_hex);

}  // namespace tarvolen
