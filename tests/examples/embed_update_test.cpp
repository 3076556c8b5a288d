// The example of a program that embeds the update component
// (examples/embed_update), run as a user runs it: a copy in a folder of its
// own takes offers that the vendor tools signed, for a release served on
// loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/update/release_files.h"
#include "tests/update/swap_files.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class EmbedUpdate : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(app);
    test::write_file(exe, previous, 0755);
    auto made = test::run_process(TARVOLEN_KEYGEN, {key.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    public_key = made.out.substr(0, 64);
    test::write_file(tmp.path() / "release.bin", release);
    offer = sign(server.url());
  }

  // The offer tarvolen-sign-release prints for the release at `url`.
  fs::path sign(const std::string& url) {
    // The example records its own program name, as every program does.
    const auto made =
        test::run_process(TARVOLEN_SIGN_RELEASE, {"--key", key.string(), "--release-version", version, "--program",
                                                  "embed_update", "--url", url, (tmp.path() / "release.bin").string()});
    EXPECT_EQ(made.status, 0) << made.err;
    test::write_file(tmp.path() / "offer.json", made.out);
    return tmp.path() / "offer.json";
  }

  test::ProcessResult run(const std::vector<std::string>& args) {
    test::ProcessOptions options;
    options.working_dir = app.string();
    return test::run_process(exe.string(), args, options);
  }

  std::string swapped_line() const {
    return "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " + escape_controls(exe.string()) +
           "\n";
  }

  test::TempDir tmp;
  fs::path app = tmp.path() / "app";
  fs::path exe = app / fs::path(TARVOLEN_EMBED_UPDATE).filename();
  fs::path key = tmp.path() / "vendor-key.pem";
  std::string public_key;
  // The example as built records this build's version; its release is a
  // copy that records a newer one.
  std::string previous = test::read_file(TARVOLEN_EMBED_UPDATE).value();
  std::string version = test::newer_version_of(test::tarvolen_version());
  std::string release = test::release_of(previous, version);
  test::HttpServer server{test::HttpReply{.body = test::HttpBody::of(release)}};
  fs::path offer;
};

TEST_F(EmbedUpdate, TakesASignedReleaseAndEndsAfterItsClosingLine) {
  const auto taken = run({"--verifying-key", public_key, offer.string()});

  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.err, "");
  EXPECT_THAT(taken.out, testing::StartsWith("[OTA UPDATER] New version available: v" + version));
  EXPECT_THAT(taken.out, testing::EndsWith(swapped_line()));
  EXPECT_TRUE(test::read_file(exe) == release);
  EXPECT_TRUE(test::read_file(exe.string() + ".old") == previous);
}

// Without the option, the throwaway key's signature is refused: the
// update's own line, then the example's, with the cause; the status says
// the update did not go in.
TEST_F(EmbedUpdate, TrustsOnlyTheBuiltInKeyWithoutTheOption) {
  const auto refused = run({offer.string()});

  EXPECT_EQ(refused.status, 1);
  const std::string failed =
      "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and discarded. Possible supply-chain "
      "tampering detected.";
  EXPECT_THAT(refused.err, testing::StartsWith("[OTA UPDATER] Background download failed: " + failed + "\n"));
  EXPECT_THAT(refused.err,
              HasSubstr("embed_update: update to v" + version + " refused: " + failed + "\n\nCaused by:\n    "));
  EXPECT_TRUE(test::read_file(exe) == previous);
}

// An update that fails says why, cause by cause, and the status is 1.
TEST_F(EmbedUpdate, SaysWhyAnUpdateFailed) {
  std::string refused_url;
  {
    test::HttpServer gone;
    refused_url = gone.url();
  }
  const auto failed = run({"--verifying-key", public_key, sign(refused_url).string()});

  EXPECT_EQ(failed.status, 1);
  // libcurl's own text follows, on a line of its own.
  EXPECT_THAT(failed.err, HasSubstr("embed_update: update to v" + version +
                                    " failed: Failed to send update download request\n\nCaused by:\n    "
                                    "the server could not be reached: the connection was refused or found "
                                    "no route\n    "));
  EXPECT_TRUE(test::read_file(exe) == previous);
}

// What it prints from outside bytes is escaped: the JSON reader's "last
// read:" text, and a redirect's Location in a cause.
TEST_F(EmbedUpdate, PrintsOutsideBytesEscaped) {
  const fs::path broken = tmp.path() / "broken.json";
  test::write_file(broken, "{\"version_available\": \"\xe2\x80\xae\xc2\x85\x1b[2J\"}");
  server.set_reply({.status_line = "HTTP/1.1 302 Found", .headers = {"Location: http://evil.example/\x1b]0;x\x07\r"}});

  const auto shown = run({"--verifying-key", public_key, broken.string(), offer.string()});

  EXPECT_EQ(shown.status, 1);
  // (The reader writes the ESC itself as "<U+001B>".)
  EXPECT_THAT(shown.err, HasSubstr("last read: '\"\\u202e\\u0085<U+001B>'"));
  EXPECT_THAT(shown.err, HasSubstr("Location http://evil.example/\\x1b]0;x\\x07"));
  for (const std::string raw : {"\x1b", "\x07", "\r", "\xe2\x80\xae", "\xc2\x85"}) {
    EXPECT_EQ(shown.err.find(raw), std::string::npos) << shown.err;
  }
}

TEST_F(EmbedUpdate, ReportsAnOfferThatDoesNotReadAndTakesTheOthers) {
  const fs::path broken = tmp.path() / "broken.json";
  test::write_file(broken, "{\"version_available\": \"9.9.9\"}");

  const auto taken = run({"--verifying-key", public_key, broken.string(), offer.string()});

  EXPECT_EQ(taken.status, 1);
  EXPECT_THAT(taken.err, HasSubstr("embed_update: no offer in " + escape_controls(broken.string())));
  EXPECT_THAT(taken.err, HasSubstr("missing field `download_url`"));
  EXPECT_THAT(taken.out, testing::EndsWith(swapped_line()));
}

TEST_F(EmbedUpdate, WithoutAnOfferShowsItsUsage) {
  const auto usage = run({});

  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, testing::StartsWith("usage: embed_update"));
}

}  // namespace
}  // namespace tarvolen
