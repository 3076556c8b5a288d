// Reading and writing the vendor's update feed; see feed.h and docs/feed.md.
#include "update/feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/utf8.h"
#include "update/release_version.h"
#include "update/strict_json.h"
#include "update/verify.h"

namespace tarvolen {

namespace {

using json = nlohmann::json;

// The longest reason from the reader a message carries: a parser's error
// quotes what it read, and the feed is outside text.
constexpr std::size_t longest_reason = 300;

// The limit counts bytes, not characters. Text over 300 bytes is cut at a sequence boundary and
// gains the three-byte ellipsis, so the result can reach 303 bytes.
std::string cut_reason(std::string_view text) {
  if (text.size() <= longest_reason) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    // At least one byte per step, so the loop still advances where the length comes back as 0.
    const std::size_t length = std::max<std::size_t>(1, utf8_sequence_length(text, end));
    // With `end` at 299, a three-byte sequence would reach 302, so the cut falls at 299 and the
    // character is left out whole.
    if (end + length > longest_reason) break;
    end += length;
  }
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";  // "…"
}

// Takes only the reason's text: an inner error's code and cause do not travel with it.
std::unexpected<Error> unreadable(std::string_view why) {
  return fail("The update feed cannot be read: " + cut_reason(why));
}

// A JSON type's name as the reasons say it, with its article ("an
// object", "a string", "null").
std::string type_of(const json& value) {
  const std::string name = value.type_name();
  if (value.is_null()) return name;
  // Among the library's type names only "array" and "object" take "an".
  return (name.front() == 'a' || name.front() == 'o' ? "an " : "a ") + name;
}

// The members of `object` once each key is one of `known`; else why not.
std::optional<std::string> unknown_key(const json& object, std::span<const std::string_view> known,
                                       std::string_view what) {
  // Only surplus keys are caught here; a missing one is found when the caller looks it up. `known`
  // must therefore list each key the format has, optional ones included.
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return fmt::format("{} has an unknown key `{}`", what, shown_text(key));
    }
  }
  return std::nullopt;
}

// A member that is present but null counts as the wrong type ("is null, not a string"), not as
// missing.
Result<std::string> string_member(const json& object, std::string_view key, std::string_view what) {
  const auto found = object.find(key);
  if (found == object.end()) return fail(fmt::format("{} has no `{}`", what, key));
  if (!found->is_string()) return fail(fmt::format("{}'s `{}` is {}, not a string", what, key, type_of(*found)));
  return found->get<std::string>();
}

// One entry of "releases" (`what` names it): an offer as the offer reader
// reads it, plus its program and system.
Result<FeedEntry> read_entry(const json& value, const std::string& what) {
  // Both callers pass the value unchecked, and the member lookups and the offer reader below rely
  // on it being an object.
  if (!value.is_object()) return fail(fmt::format("{} is {}, not an object", what, type_of(value)));
  FeedEntry entry;
  // Each key is paired with the field it fills. The program comes first, so its fault is the one
  // reported when both names are bad.
  for (const auto& [key, field] : {std::pair{"program", &entry.program}, std::pair{"system", &entry.system}}) {
    auto text = string_member(value, key, what);
    if (!text) return std::unexpected(std::move(text.error()));
    // Checked before the name is stored: the later messages quote program and system as they are,
    // without shown_text.
    if (!is_program_name(*text)) {
      return fail(fmt::format("{}'s {} name `{}` is not a name (lower-case letters, digits, '-', '_', '.')", what, key,
                              shown_text(*text)));
    }
    *field = std::move(*text);
  }
  // The members are unique already, so the offer reader sees them as they
  // were written.
  auto offer = parse_update_metadata(value.dump());
  if (!offer) return fail(fmt::format("{} ({} on {}): {}", what, entry.program, entry.system, offer.error().message));
  // Two dereferences: one for the Result, one for the optional offer inside it. The second relies
  // on the object check at the top.
  entry.offer = std::move(**offer);  // an object is never "no offer"
  // UpdateMetadata lets the signature be absent, so a feed's stricter rule has to be enforced
  // here.
  if (!entry.offer.signature_hex) {
    return fail(
        fmt::format("{} ({} on {}) has no signature_hex: every release is signed", what, entry.program, entry.system));
  }
  return entry;
}

// Stops at the first fault and returns a bare reason; parse_feed_payload puts the "cannot be read"
// prefix on it.
Result<Feed> read_payload(std::string_view payload) {
  auto parsed = parse_strict_json(payload);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const json& root = *parsed;
  if (!root.is_object()) return fail(fmt::format("the feed is {}, not an object", type_of(root)));
  // A key added to the format must be added here too, or this reader refuses the whole feed.
  constexpr std::array<std::string_view, 4> keys = {"format", "sequence", "expires", "releases"};
  if (auto unknown = unknown_key(root, keys, "the feed")) return fail(std::move(*unknown));

  const auto format = root.find("format");
  if (format == root.end()) return fail("the feed has no `format`");
  // The type is tested before the value is taken, so 1.0, -1 and "1" are all refused instead of
  // being converted to a number.
  if (!format->is_number_unsigned() || format->get<std::uint64_t>() != feed_format) {
    return fail(fmt::format("the feed's format is {}, and this program reads format {}", cut_reason(format->dump()),
                            feed_format));
  }
  Feed feed;
  const auto sequence = root.find("sequence");
  if (sequence == root.end()) return fail("the feed has no `sequence`");
  // The library holds an integer too large for 64 bits as floating point, so 18446744073709551616
  // fails this test and cannot wrap to 0.
  if (!sequence->is_number_unsigned()) {
    return fail(fmt::format("the feed's sequence {} is not a whole number from 0 to 18446744073709551615",
                            cut_reason(sequence->dump())));
  }
  feed.sequence = sequence->get<std::uint64_t>();
  auto expires = string_member(root, "expires", "the feed");
  if (!expires) return std::unexpected(std::move(expires.error()));
  // Only the form is checked here. The comparison with the clock is read_signed_feed's, so that
  // the vendor's tools can read an expired payload.
  const auto expiry = parse_feed_time(*expires);
  if (!expiry) {
    return fail(fmt::format("the feed's expiry `{}` is not an RFC 3339 UTC time such as 2027-02-01T00:00:00Z",
                            shown_text(*expires)));
  }
  feed.expires = *expiry;

  const auto releases = root.find("releases");
  if (releases == root.end()) return fail("the feed has no `releases`");
  if (!releases->is_array()) return fail(fmt::format("the feed's releases are {}, not an array", type_of(*releases)));
  // An empty array is accepted and gives a feed without entries. Messages count releases from 1.
  for (std::size_t i = 0; i < releases->size(); ++i) {
    auto entry = read_entry((*releases)[i], fmt::format("release {}", i + 1));
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Two entries for one program and system: which one holds would depend
    // on the reader.
    if (find_feed_entry(feed, entry->program, entry->system)) {
      return fail(fmt::format("release {} is a second one for {} on {}", i + 1, entry->program, entry->system));
    }
    // Added only after the duplicate check, which would otherwise find the entry itself.
    feed.entries.push_back(std::move(*entry));
  }
  return feed;
}

// Two decimal digits at `at`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  // Reads `count` digits, four for a year and two elsewhere: "0042" gives 42. The caller must make
  // sure that `at + count` lies within the text.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string format_feed_time(std::chrono::sys_seconds time) {
  // Rounds down, not towards zero, so the time of day is never negative: one second before 1970
  // falls on 1969-12-31 and leaves 86399 s, which is 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{time - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::optional<std::chrono::sys_seconds> parse_feed_time(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SSZ": the one form the feed writes.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  // The length test above keeps these fixed offsets inside the text.
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // The upper bounds of month and day are left to date.ok(), which knows the month lengths and
  // leap years.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Needed before the conversion, which would quietly carry an excess day over: 2027-02-29 would
  // become 1 March.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

Result<Feed> parse_feed_payload(std::string_view payload) {
  auto feed = read_payload(payload);
  if (!feed) return unreadable(feed.error().message);
  return feed;
}

Result<Feed> read_signed_feed(std::string_view bytes, std::string_view verifying_key_hex,
                              std::chrono::system_clock::time_point now) {
  // Comes before any parsing, so an oversized document costs no parser work. Exactly 65536 bytes
  // still pass.
  if (bytes.size() > max_feed_bytes) return fail("The update feed is over 64 KiB");
  auto envelope = parse_strict_json(bytes);
  if (!envelope) return unreadable(envelope.error().message);
  if (!envelope->is_object()) return unreadable(fmt::format("the document is {}, not an object", type_of(*envelope)));
  constexpr std::array<std::string_view, 2> keys = {"feed", "signature_hex"};
  if (auto unknown = unknown_key(*envelope, keys, "the document")) return unreadable(*unknown);
  // This is the string after JSON unescaping, and the signature is over that text. The envelope's
  // own spacing and escapes can differ without breaking it.
  auto payload = string_member(*envelope, "feed", "the document");
  if (!payload) return unreadable(payload.error().message);
  auto signature = string_member(*envelope, "signature_hex", "the document");
  if (!signature) return unreadable(signature.error().message);

  // The signature first: nothing of the payload is read before the vendor's
  // key vouches for it.
  std::string signed_text(feed_signing_context);
  // The context goes first and its newline is part of the message; a signer must join the two in
  // just this way.
  signed_text += *payload;
  // A view into signed_text, which must stay unchanged until the verification returns.
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(signed_text.data()),
                                              signed_text.size());
  if (auto verified = verify_ed25519_signature(verifying_key_hex, message, *signature); !verified) {
    return fail("The update feed is not signed by this program's vendor key", std::move(verified.error()));
  }
  auto feed = parse_feed_payload(*payload);
  // The error already carries the "cannot be read" prefix, so it is passed on as it is.
  if (!feed) return feed;
  // Whole seconds are what format_feed_time takes. As the expiry is whole too, rounding down does
  // not change the comparison: 11:59:59.9 is still before 12:00:00.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  // The expiry instant itself already counts as expired.
  if (seconds >= feed->expires) {
    return fail(fmt::format("The update feed expired at {} (now {})", format_feed_time(feed->expires),
                            format_feed_time(seconds)));
  }
  // The sequence has not been judged: that needs the install's last accepted number, which the
  // caller gives to check_feed_sequence.
  return feed;
}

Result<FeedEntry> parse_feed_entry(std::string_view json_text) {
  auto parsed = parse_strict_json(json_text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read_entry(*parsed, "the offer");
}

Result<void> check_feed_sequence(const Feed& feed, std::optional<std::uint64_t> last_accepted) {
  // With no accepted sequence yet, any number passes. After 7, a 6 is refused while 7 and 8 pass.
  // Nothing is recorded here; keeping the new number is up to the caller.
  if (last_accepted && feed.sequence < *last_accepted) {
    return fail(
        fmt::format("The update feed's sequence {} is lower than {}, the last one this install accepted: a "
                    "rollback",
                    feed.sequence, *last_accepted));
  }
  return {};
}

// The pointer leads into feed.entries, so it is valid only while the feed lives and its entries
// are not changed. Names are compared exactly; a feed read by read_payload holds at most one
// match.
const FeedEntry* find_feed_entry(const Feed& feed, std::string_view program, std::string_view system) {
  for (const FeedEntry& entry : feed.entries) {
    if (entry.program == program && entry.system == system) return &entry;
  }
  return nullptr;
}

// Fixed at compile time, with every target other than Windows taken as Linux. The text must equal
// the feed's `system` values and those of system_name_of, as lookups compare it exactly.
std::string_view this_system_name() {
#ifdef _WIN32
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

std::optional<std::string_view> system_name_of(const ProgramKind& kind) {
  // Format and machine must both match: an ELF program for another machine has no system name.
  if (kind == ProgramKind{ExecutableFormat::elf, Machine::x86_64}) return "linux-x86_64";
  if (kind == ProgramKind{ExecutableFormat::pe, Machine::x86_64}) return "windows-x86_64";
  return std::nullopt;
}

std::string_view default_feed_url() { return TARVOLEN_UPDATE_FEED_URL; }

std::string feed_payload_text(const Feed& feed) {
  // Made an array explicitly, so that a feed without entries writes [] and not null, which the
  // reader would refuse.
  json releases = json::array();
  for (const FeedEntry& entry : feed.entries) {
    // The library keeps an object's keys sorted, so one feed is always
    // written as the same bytes.
    json offer = json::object();
    offer["program"] = entry.program;
    offer["system"] = entry.system;
    offer["version_available"] = entry.offer.version_available;
    offer["download_url"] = entry.offer.download_url;
    offer["sha256"] = entry.offer.sha256;
    // An absent signature is written as null. The writer does not object, but read_entry refuses
    // such an entry when the payload is read back.
    offer["signature_hex"] = entry.offer.signature_hex ? json(*entry.offer.signature_hex) : json(nullptr);
    offer["mandatory"] = entry.offer.mandatory;
    releases.push_back(std::move(offer));
  }
  json payload = json::object();
  payload["format"] = feed_format;
  payload["sequence"] = feed.sequence;
  payload["expires"] = format_feed_time(feed.expires);
  payload["releases"] = std::move(releases);
  // Compact, as it travels inside a JSON string; ASCII only, so the
  // document means the same under any charset a server names for it.
  return payload.dump(-1, ' ', true);
}

std::string feed_envelope_text(std::string_view payload, std::string_view signature_hex) {
  json envelope = json::object();
  // Must be the very text that was signed. It is stored as a string, not as nested JSON, so
  // reading the envelope gives back the same bytes.
  envelope["feed"] = std::string(payload);
  envelope["signature_hex"] = std::string(signature_hex);
  // The indentation and final newline are for people reading the file; they lie outside what the
  // signature covers.
  return envelope.dump(1, ' ', true) + "\n";
}

}  // namespace tarvolen
