// The vendor's signed feed (update/feed.h): a feed the vendor's key signed
// reads back as written; every other document is refused before any of its
// offers is used, with a message that names why: another key or altered
// bytes, an expired feed, a rolled-back sequence, an oversized or malformed
// document.
#include "update/feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/update/test_signer.h"

namespace tarvolen {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year_month_day;

const std::chrono::sys_seconds feed_expiry = sys_days(std::chrono::year(2027) / 2 / 1);
const auto feed_now = std::chrono::system_clock::time_point(feed_expiry - 24h);

// The envelope of `payload` signed by `signer` as the vendor signs a feed.
std::string signed_feed_of(const test::TestSigner& signer, const std::string& payload) {
  return feed_envelope_text(payload, signer.sign_hex(std::string(feed_signing_context) + payload));
}

FeedEntry feed_entry_of(std::string program, std::string system, std::string version) {
  const std::string sha256(64, 'a');
  return {std::move(program), std::move(system),
          UpdateMetadata{version, "https://example.com/" + version, sha256, std::string(128, 'b'), false}};
}

Feed two_program_feed() {
  return Feed{1767225600,
              feed_expiry,
              {feed_entry_of("tarvolen", "linux-x86_64", "1.2.0"), feed_entry_of("tarvolen", "windows-x86_64", "1.2.0"),
               feed_entry_of("tarvolen-update", "linux-x86_64", "1.2.0")}};
}

// A payload's text with one release entry given as raw JSON.
std::string payload_with_release(const std::string& release) {
  return R"({"format":1,"sequence":7,"expires":"2027-02-01T00:00:00Z","releases":[)" + release + "]}";
}

const std::string good_release = R"({"program":"tarvolen","system":"linux-x86_64","version_available":"1.2.0",)"
                                 R"("download_url":"https://example.com/t","sha256":")" +
                                 std::string(64, 'a') + R"(","signature_hex":")" + std::string(128, 'b') + R"("})";

TEST(Feed, ASignedFeedReadsBackAsWritten) {
  const test::TestSigner signer;
  const Feed written = two_program_feed();
  const std::string bytes = signed_feed_of(signer, feed_payload_text(written));
  const auto read = read_signed_feed(bytes, signer.public_hex(), feed_now);
  ASSERT_TRUE(read) << full_form(read.error());
  EXPECT_EQ(read->sequence, written.sequence);
  EXPECT_EQ(read->expires, feed_expiry);
  ASSERT_EQ(read->entries.size(), 3u);
  const FeedEntry* agent = find_feed_entry(*read, "tarvolen-update", "linux-x86_64");
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->offer.version_available, "1.2.0");
  EXPECT_EQ(agent->offer.download_url, "https://example.com/1.2.0");
  EXPECT_EQ(agent->offer.signature_hex, std::string(128, 'b'));
  EXPECT_EQ(find_feed_entry(*read, "tarvolen-update", "windows-x86_64"), nullptr);
  EXPECT_EQ(find_feed_entry(*read, "tarvolen", "windows-x86_64")->system, "windows-x86_64");
  // One feed is always written as the same bytes: a static file that does
  // not change between runs of the tool.
  EXPECT_EQ(feed_payload_text(written), feed_payload_text(*read));
  // The document is ASCII, whatever charset a server names for it.
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0 && c < 0x7F; }));
}

// The size cap holds before anything is read; a document of exactly the
// cap reads.
TEST(Feed, AFeedOver64KiBIsRefusedUnread) {
  const test::TestSigner signer;
  const std::string bytes = signed_feed_of(signer, feed_payload_text(two_program_feed()));
  std::string at_cap = bytes + std::string(max_feed_bytes - bytes.size(), ' ');
  EXPECT_TRUE(read_signed_feed(at_cap, signer.public_hex(), feed_now));
  const auto over = read_signed_feed(at_cap + " ", signer.public_hex(), feed_now);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "The update feed is over 64 KiB");
}

// Only the built-in key's signature over the context and the payload's
// exact bytes counts, and it is checked before the payload is parsed.
TEST(Feed, OnlyTheVendorKeysSignatureOverTheExactBytesCounts) {
  const test::TestSigner vendor, other;
  const std::string payload = feed_payload_text(two_program_feed());
  std::string altered = payload;
  altered.replace(altered.find("1.2.0"), 5, "9.9.9");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"another key", signed_feed_of(other, payload)},
      {"a payload altered after signing",
       feed_envelope_text(altered, vendor.sign_hex(std::string(feed_signing_context) + payload))},
      {"a signature over the payload alone", feed_envelope_text(payload, vendor.sign_hex(payload))},
      {"a signature that is no hex", feed_envelope_text(payload, "zz")},
      {"an unreadable payload under another key", signed_feed_of(other, "{not json")},
  };
  for (const Case& c : cases) {
    const auto read = read_signed_feed(c.bytes, vendor.public_hex(), feed_now);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, "The update feed is not signed by this program's vendor key") << c.name;
    EXPECT_NE(read.error().cause, nullptr) << c.name;
  }
}

// The freeze: a feed past its expiry is refused, to the second.
TEST(Feed, AnExpiredFeedIsRefused) {
  const test::TestSigner signer;
  const std::string bytes = signed_feed_of(signer, feed_payload_text(two_program_feed()));
  EXPECT_TRUE(read_signed_feed(bytes, signer.public_hex(), std::chrono::system_clock::time_point(feed_expiry - 1s)));
  for (const std::chrono::sys_seconds now : {feed_expiry, feed_expiry + 24h * 400}) {
    const auto read = read_signed_feed(bytes, signer.public_hex(), std::chrono::system_clock::time_point(now));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "The update feed expired at 2027-02-01T00:00:00Z (now " + format_feed_time(now) + ")");
  }
}

// The rollback: a lower sequence than the last accepted one is refused;
// the same feed fetched again passes.
TEST(Feed, ALowerSequenceThanTheLastAcceptedIsARollback) {
  Feed feed = two_program_feed();
  feed.sequence = 100;
  struct Case {
    std::optional<std::uint64_t> last;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, true}, {99, true}, {100, true}, {101, false}}) {
    const auto checked = check_feed_sequence(feed, c.last);
    EXPECT_EQ(checked.has_value(), c.passes) << c.last.value_or(0);
    if (!c.passes) {
      EXPECT_EQ(checked.error().message,
                "The update feed's sequence 100 is lower than 101, the last one this install accepted: a rollback");
    }
  }
}

// A document that is not a feed, signed or not, says what is wrong with
// it. The envelope is read before the signature is checked; the payload
// after, so each payload case here is signed by the vendor.
TEST(Feed, AMalformedFeedIsRefusedWithItsReason) {
  const test::TestSigner signer;
  const std::string good_payload = feed_payload_text(two_program_feed());
  const std::string signature = signer.sign_hex(std::string(feed_signing_context) + good_payload);
  struct Case {
    const char* name;
    std::string bytes;
    std::string why;  // after "The update feed cannot be read: "
  };
  const auto signed_payload = [&signer](const std::string& payload) { return signed_feed_of(signer, payload); };
  const std::string entry_rest = R"("version_available":"1.2.0","download_url":"https://example.com/t","sha256":")" +
                                 std::string(64, 'a') + R"(","signature_hex":")" + std::string(128, 'b') + R"(")";
  const std::vector<Case> cases = {
      {"not JSON", "<html>",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: '<'"},
      {"an array", "[]", "the document is an array, not an object"},
      {"a duplicate envelope key", R"({"feed":"x","feed":"y","signature_hex":")" + signature + R"("})",
       "duplicate key `feed`"},
      {"an unknown envelope key", R"({"feed":"x","signature_hex":"00","key_id":1})",
       "the document has an unknown key `key_id`"},
      {"no signature", R"({"feed":"x"})", "the document has no `signature_hex`"},
      {"a payload that is no string", R"({"feed":{},"signature_hex":"00"})",
       "the document's `feed` is an object, not a string"},
      {"a NUL after the envelope", feed_envelope_text(good_payload, signature) + std::string(1, '\0') + "{}",
       "[json.exception.parse_error.101] parse error at line 5, column 1: syntax error while parsing value - "
       "unexpected NUL byte; expected end of input"},
      {"a payload that is no JSON", signed_payload("{"),
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {"a duplicate payload key",
       signed_payload(R"({"format":1,"sequence":1,"sequence":9,"expires":"2027-02-01T00:00:00Z","releases":[]})"),
       "duplicate key `sequence`"},
      {"an unknown payload key",
       signed_payload(R"({"format":1,"sequence":1,"expires":"2027-02-01T00:00:00Z","releases":[],"x":0})"),
       "the feed has an unknown key `x`"},
      {"another format", signed_payload(R"({"format":2,"sequence":1,"expires":"2027-02-01T00:00:00Z","releases":[]})"),
       "the feed's format is 2, and this program reads format 1"},
      {"a negative sequence",
       signed_payload(R"({"format":1,"sequence":-1,"expires":"2027-02-01T00:00:00Z","releases":[]})"),
       "the feed's sequence -1 is not a whole number from 0 to 18446744073709551615"},
      {"a fractional sequence",
       signed_payload(R"({"format":1,"sequence":1.5,"expires":"2027-02-01T00:00:00Z","releases":[]})"),
       "the feed's sequence 1.5 is not a whole number from 0 to 18446744073709551615"},
      {"an expiry with an offset",
       signed_payload(R"({"format":1,"sequence":1,"expires":"2027-02-01T00:00:00+00:00","releases":[]})"),
       "the feed's expiry `2027-02-01T00:00:00+00:00` is not an RFC 3339 UTC time such as 2027-02-01T00:00:00Z"},
      {"no releases", signed_payload(R"({"format":1,"sequence":1,"expires":"2027-02-01T00:00:00Z"})"),
       "the feed has no `releases`"},
      {"a release that is no object", signed_payload(payload_with_release("1")),
       "release 1 is a number, not an object"},
      {"a release without its system",
       signed_payload(payload_with_release(R"({"program":"tarvolen",)" + entry_rest + "}")),
       "release 1 has no `system`"},
      {"a program name with a path",
       signed_payload(payload_with_release(R"({"program":"../x","system":"linux-x86_64",)" + entry_rest + "}")),
       "release 1's program name `../x` is not a name (lower-case letters, digits, '-', '_', '.')"},
      {"an offer the offer reader refuses",
       signed_payload(payload_with_release(R"({"program":"tarvolen","system":"linux-x86_64","sha256":"x"})")),
       "release 1 (tarvolen on linux-x86_64): missing field `version_available`"},
      {"a duplicate key inside a release", signed_payload(payload_with_release(R"({"program":"a","program":"b"})")),
       "duplicate key `program`"},
      {"an unsigned release",
       signed_payload(payload_with_release(
           R"({"program":"tarvolen","system":"linux-x86_64","version_available":"1","download_url":"https://e/",)"
           R"("sha256":")" +
           std::string(64, 'a') + R"("})")),
       "release 1 (tarvolen on linux-x86_64) has no signature_hex: every release is signed"},
      {"two releases for one program and system",
       signed_payload(payload_with_release(good_release + "," + good_release)),
       "release 2 is a second one for tarvolen on linux-x86_64"},
  };
  for (const Case& c : cases) {
    const auto read = read_signed_feed(c.bytes, signer.public_hex(), feed_now);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, "The update feed cannot be read: " + c.why) << c.name;
  }
}

// What a message quotes from the feed is cut and shown as offer text is,
// so a hostile feed can neither flood the message nor write to the
// terminal once the message is escaped for printing.
TEST(Feed, AMessageQuotesLittleOfTheFeed) {
  const test::TestSigner signer;
  const std::string long_key(5000, 'k');
  const auto read = read_signed_feed(R"({"feed":"x","signature_hex":"00",")" + long_key + "\x1b[2J\":1}",
                                     signer.public_hex(), feed_now);
  ASSERT_FALSE(read);
  EXPECT_LT(read.error().message.size(), 400u);
  EXPECT_EQ(escape_controls(read.error().message).find('\x1b'), std::string::npos);
  const auto junk = read_signed_feed("{\"feed\":\"" + std::string(5000, 'x'), signer.public_hex(), feed_now);
  ASSERT_FALSE(junk);
  EXPECT_LT(junk.error().message.size(), 400u);
}

// The one form of time the feed carries, read strictly.
TEST(Feed, TheExpiryIsRfc3339Utc) {
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"2027-02-01T00:00:00Z", true},  {"2028-02-29T23:59:59Z", true},  {"1970-01-01T00:00:00Z", true},
      {"2027-02-29T00:00:00Z", false}, {"2027-13-01T00:00:00Z", false}, {"2027-02-01T24:00:00Z", false},
      {"2027-02-01T00:60:00Z", false}, {"2027-02-01T00:00:60Z", false}, {"2027-02-01t00:00:00z", false},
      {"2027-02-01T00:00:00", false},  {"2027-02-01 00:00:00Z", false}, {"2027-02-01T00:00:00.5Z", false},
      {"+027-02-01T00:00:00Z", false}, {"2027-02-01T00:00:0 Z", false}, {"", false},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_feed_time(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      EXPECT_EQ(format_feed_time(*parsed), c.text);
    }
  }
}

TEST(Feed, ThisBuildNamesItsSystem) {
#ifdef _WIN32
  EXPECT_EQ(this_system_name(), "windows-x86_64");
#else
  EXPECT_EQ(this_system_name(), "linux-x86_64");
#endif
}

}  // namespace
}  // namespace tarvolen
