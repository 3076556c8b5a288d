// The vendor's feed tools as a vendor runs them, each a child process: the
// release signer names each offer's program and system, the feed signer
// gathers the offers of both programs on both systems into one feed that
// the clients' reader accepts, the check says "ok" to it and to each file,
// and each of them refuses what every client would refuse, saying why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/update/release_files.h"
#include "update/feed.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A vendor's folder: a key, the four release files of a release (both
// programs, both systems; the files the tests make, which record 2.0.0),
// and their offers.
struct VendorFolder {
  test::TempDir tmp;
  fs::path key = tmp.path() / "vendor.pem";
  std::string public_hex;
  struct Release {
    const char* program;
    const char* file;
    std::string bytes;
  };
  std::vector<Release> releases;

  VendorFolder() {
    const std::string nul(1, '\0');
    releases = {
        {"tarvolen", "tarvolen", test::marked_release("2.0.0")},
        {"tarvolen", "tarvolen.exe", test::pe_file({.versions = {"2.0.0"}})},
        {"tarvolen-update", "tarvolen-update",
         test::elf_file({.desc = "2.0.0" + nul, .program_descs = {"tarvolen-update" + nul}})},
        {"tarvolen-update", "tarvolen-update.exe",
         test::pe_file({.versions = {"2.0.0"}, .programs = {"tarvolen-update"}})},
    };
    const auto made = test::run_process(TARVOLEN_KEYGEN, {key.string()});
    if (made.status != 0) throw std::runtime_error("keygen: " + made.err);
    public_hex = made.out.substr(0, 64);
    for (const Release& r : releases) put_file(tmp.path() / r.file, r.bytes);
  }

  fs::path file(const Release& r) const { return tmp.path() / r.file; }

  // The offer tarvolen-sign-release prints for `r`, written beside it.
  fs::path offer(const Release& r, std::string program = "") {
    if (program.empty()) program = r.program;
    const auto made = test::run_process(
        TARVOLEN_SIGN_RELEASE, {"--key", key.string(), "--release-version", "2.0.0", "--program", program, "--url",
                                std::string("https://example.com/2.0.0/") + r.file, file(r).string()});
    if (made.status != 0) throw std::runtime_error("sign-release: " + made.err);
    const fs::path path = tmp.path() / (std::string(r.file) + ".json");
    put_file(path, made.out);
    return path;
  }

  std::vector<std::string> all_offers() {
    std::vector<std::string> paths;
    for (const Release& r : releases) paths.push_back(offer(r).string());
    return paths;
  }

  test::ProcessResult sign_feed(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--key", key.string()});
    return test::run_process(TARVOLEN_SIGN_FEED, args);
  }
};

TEST(SignFeed, SignsOneFeedForEveryProgramAndSystemThatTheClientsRead) {
  VendorFolder vendor;
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto signed_feed = vendor.sign_feed(vendor.all_offers());
  const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(signed_feed.status, 0) << signed_feed.err;
  EXPECT_EQ(signed_feed.err, "");

  const auto feed = read_signed_feed(signed_feed.out, vendor.public_hex, std::chrono::system_clock::now());
  ASSERT_TRUE(feed) << full_form(feed.error());
  // The sequence is the time of signing, so the vendor never keeps count;
  // the expiry is 30 days later.
  EXPECT_GE(feed->sequence, static_cast<std::uint64_t>(before.time_since_epoch().count()));
  EXPECT_LE(feed->sequence, static_cast<std::uint64_t>(after.time_since_epoch().count()));
  EXPECT_GE(feed->expires, before + std::chrono::days(30));
  EXPECT_LE(feed->expires, after + std::chrono::days(30));
  for (const auto& [program, system, file] :
       {std::tuple{"tarvolen", "linux-x86_64", "tarvolen"}, std::tuple{"tarvolen", "windows-x86_64", "tarvolen.exe"},
        std::tuple{"tarvolen-update", "linux-x86_64", "tarvolen-update"},
        std::tuple{"tarvolen-update", "windows-x86_64", "tarvolen-update.exe"}}) {
    const FeedEntry* entry = find_feed_entry(*feed, program, system);
    ASSERT_NE(entry, nullptr) << program << " " << system;
    EXPECT_EQ(entry->offer.download_url, std::string("https://example.com/2.0.0/") + file);
    EXPECT_EQ(entry->offer.version_available, "2.0.0");
  }

  // The check reads the feed as the clients do, and each file against its
  // entry.
  const fs::path feed_path = vendor.tmp.path() / "feed.json";
  put_file(feed_path, signed_feed.out);
  std::vector<std::string> check = {"--verifying-key", vendor.public_hex, feed_path.string()};
  for (const auto& r : vendor.releases) check.push_back(vendor.file(r).string());
  const auto checked = test::run_process(TARVOLEN_CHECK_OFFER, check);
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "ok\n");
  // And an offer on its own, against its file.
  const auto offer_checked = test::run_process(
      TARVOLEN_CHECK_OFFER, {"--verifying-key", vendor.public_hex, vendor.offer(vendor.releases[3]).string(),
                             vendor.file(vendor.releases[3]).string()});
  EXPECT_EQ(offer_checked.status, 0) << offer_checked.err;
  EXPECT_EQ(offer_checked.out, "ok\n");
  // The key's public half, printed again from the key file.
  const auto public_key = test::run_process(TARVOLEN_KEYGEN, {"--public", vendor.key.string()});
  EXPECT_EQ(public_key.status, 0) << public_key.err;
  EXPECT_EQ(public_key.out, vendor.public_hex + "\n");
}

TEST(SignFeed, TakesTheSequenceAndExpiryGiven) {
  VendorFolder vendor;
  const auto signed_feed = vendor.sign_feed(
      {"--sequence", "42", "--expires", "2999-12-31T23:59:59Z", vendor.offer(vendor.releases[0]).string()});
  ASSERT_EQ(signed_feed.status, 0) << signed_feed.err;
  const auto feed = read_signed_feed(signed_feed.out, vendor.public_hex, std::chrono::system_clock::now());
  ASSERT_TRUE(feed) << full_form(feed.error());
  EXPECT_EQ(feed->sequence, 42u);
  EXPECT_EQ(format_feed_time(feed->expires), "2999-12-31T23:59:59Z");
  EXPECT_EQ(feed->entries.size(), 1u);
}

// What every client would refuse is not signed or passed, and the tool says
// why.
TEST(SignFeed, RefusesWhatEveryClientWouldRefuse) {
  VendorFolder vendor;
  const std::string first = vendor.offer(vendor.releases[0]).string();
  const fs::path old_style = vendor.tmp.path() / "old.json";
  put_file(old_style, R"({"version_available":"2.0.0","download_url":"https://example.com/t","sha256":")" +
                          std::string(64, 'a') + R"(","signature_hex":")" + std::string(128, 'b') + R"("})");
  const fs::path plain_http = vendor.tmp.path() / "http.json";
  put_file(plain_http, R"({"version_available":"2.0.0","download_url":"http://example.com/t","sha256":")" +
                           std::string(64, 'a') + R"(","signature_hex":")" + std::string(128, 'b') +
                           R"(","program":"tarvolen","system":"linux-x86_64"})");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;  // the first line of standard error
  };
  const std::vector<Case> cases = {
      {"two offers for one program and system",
       {first, first},
       1,
       "Error: " + escape_controls(first) +
           " is a second offer for tarvolen on linux-x86_64 (v2.0.0 is there already)"},
      {"an offer that names no program",
       {old_style.string()},
       1,
       "Error: " + escape_controls(old_style.string()) + " is no offer tarvolen-sign-release printed"},
      {"a download URL the updater refuses",
       {plain_http.string()},
       1,
       "Error: " + escape_controls(plain_http.string()) +
           ": the updater refuses the download URL http://example.com/t"},
      {"an expiry already past",
       {"--expires", "2001-01-01T00:00:00Z", first},
       1,
       "Error: the feed would have expired already: --expires 2001-01-01T00:00:00Z is not after now ("},
      {"an expiry that is no RFC 3339 UTC time",
       {"--expires", "2999-01-01T00:00:00+01:00", first},
       2,
       "error: --expires 2999-01-01T00:00:00+01:00 is not an RFC 3339 UTC time such as 2027-02-01T00:00:00Z"},
      {"a negative sequence",
       {"--sequence", "-1", first},
       2,
       "error: --sequence -1 is not a whole number from 0 to 18446744073709551615"},
      {"a sequence past the largest",
       {"--sequence", "18446744073709551616", first},
       2,
       "error: --sequence 18446744073709551616 is not a whole number from 0 to 18446744073709551615"},
      {"no offer", {}, 2, "error: offer is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = vendor.sign_feed(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
  }
  // The release signer holds the file to the program it records.
  const auto wrong =
      test::run_process(TARVOLEN_SIGN_RELEASE,
                        {"--key", vendor.key.string(), "--release-version", "2.0.0", "--program", "tarvolen-update",
                         "--url", "https://example.com/t", vendor.file(vendor.releases[0]).string()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "Error: " + escape_controls(vendor.file(vendor.releases[0]).string()) +
                           " is a release of tarvolen, not of tarvolen-update (--program): it is not signed\n");
}

// The check refuses a feed the clients would refuse, and a file the feed
// does not name, or names as another program's or system's.
TEST(CheckOffer, RefusesAFeedOrFileTheClientsWouldRefuse) {
  VendorFolder vendor;
  const fs::path feed_path = vendor.tmp.path() / "feed.json";
  const auto signed_feed = vendor.sign_feed({vendor.offer(vendor.releases[0]).string()});
  ASSERT_EQ(signed_feed.status, 0) << signed_feed.err;
  put_file(feed_path, signed_feed.out);
  // An offer that names one system, for the file of the other.
  std::string other_system = file_text(vendor.offer(vendor.releases[0]));
  other_system.replace(other_system.find("linux-x86_64"), 12, "windows-x86_64");
  const fs::path relabelled = vendor.tmp.path() / "relabelled.json";
  put_file(relabelled, other_system);
  const std::string other_key(64, '1');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another key",
       {"--verifying-key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", feed_path.string()},
       1,
       "tarvolen-check-offer: " + escape_controls(feed_path.string()) +
           " would be refused by every client\n"
           "    The update feed is not signed by this program's vendor key\n"},
      {"a file the feed names no release of",
       {"--verifying-key", vendor.public_hex, feed_path.string(), vendor.file(vendor.releases[2]).string()},
       1,
       "tarvolen-check-offer: " + escape_controls(feed_path.string()) +
           " names no release of tarvolen-update on linux-x86_64, what " +
           escape_controls(vendor.file(vendor.releases[2]).string()) + " is\n"},
      {"an offer for another system than its file's",
       {"--verifying-key", vendor.public_hex, relabelled.string(), vendor.file(vendor.releases[0]).string()},
       1,
       "tarvolen-check-offer: " + escape_controls(relabelled.string()) + " names tarvolen on windows-x86_64, but " +
           escape_controls(vendor.file(vendor.releases[0]).string()) + " is tarvolen for linux-x86_64\n"},
      {"an offer without its file",
       {"--verifying-key", vendor.public_hex, relabelled.string()},
       2,
       "error: an offer is checked against exactly one release-file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = test::run_process(TARVOLEN_CHECK_OFFER, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
  }
}

}  // namespace
}  // namespace tarvolen
