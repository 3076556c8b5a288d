// Text from an offer, a server or a path as messages show it: control and
// invisible formatting characters escaped at print, so one message stays one
// line, writes no terminal sequence and imitates nothing; long offer text
// cut; and a URL's user information never shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/process.h"
#include "tests/support/system.h"
#include "tests/update/fault_file_services.h"
#include "tests/update/swap_files.h"
#include "update/update.h"

namespace tarvolen {
namespace {

struct Case {
  const char* name;
  std::string text, shown;
};

// What the update prints for an offer: its version shows each invisible
// character as its escape (escape_controls, tests/platform/utf8_test.cpp).
TEST(ShownText, AnOffersInvisibleCharactersPrintEscaped) {
  const nlohmann::json offer = {{"version_available", "0.2.0\u061C\u2061\u00AD\uFE0F\U000E0041"},
                                {"download_url", "http://insecure.example/"},
                                {"sha256", std::string(64, '0')}};
  const test::ProcessResult r = test::run_process(TARVOLEN_OFFER_DRIVER, {"offer", offer.dump(-1, ' ', true)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[OTA UPDATER] New version available: v0.2.0\\u061c\\u2061\\u00ad\\ufe0f\\U000e0041 (Current: v0.1.0) | "
            "Mandatory: false\n");
}

TEST(ShownUrl, NeverShowsAnyPartOfTheUserInformation) {
  const std::vector<Case> cases = {
      {"no user information", "https://updates.example/tarvolen.exe", "https://updates.example/tarvolen.exe"},
      {"a proxy with a password holding '@'", "http://alice:p@ss@proxy:3128", "http://proxy:3128"},
      {"user name only", "http://alice@proxy:3128/", "http://proxy:3128/"},
      {"'@' in the path is not user information", "https://updates.example/a@b?c@d#e@f",
       "https://updates.example/a@b?c@d#e@f"},
      {"the authority ends at '?'", "http://host?x=a:b@c", "http://host?x=a:b@c"},
      {"the authority ends at '#'", "http://host#a:b@c", "http://host#a:b@c"},
      {"a host that looks like loopback", "http://127.0.0.1@evil.example/", "http://evil.example/"},
      {"no scheme", "alice:secret@proxy:8080", "proxy:8080"},
      {"controls are left to the print site", "https://host/\x1b[2Jpath\n", "https://host/\x1b[2Jpath\n"},
      {"a long URL is cut", "https://host/" + std::string(200, 'a'), "https://host/" + std::string(87, 'a') + "\u2026"},
      {"controls in the user information go with it", "http://a\nb:c\x1b@host/", "http://host/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown_url(c.text), c.shown) << c.name;
  }
}

// An offer whose version holds ESC and a line break, taken up by the intake
// and refused by the URL gate: each line stays one line, with the
// characters escaped.
TEST(ShownText, AnOfferCannotWriteControlsToTheTerminal) {
  const std::string json =
      R"({"version_available": "0.2.0\u001b[2J\n[OTA UPDATER] Atomic binary swap successful\u009b", )"
      R"("download_url": "http://user:pw@insecure.example/\u001b]0;x\u0007", )"
      R"("sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})";
  const test::ProcessResult r = test::run_process(TARVOLEN_OFFER_DRIVER, {"offer", json});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "[OTA UPDATER] New version available: v0.2.0\\x1b[2J\\n[OTA\u2420UPDATER]\u2420Atomic\u2420binary\u2420swap\u2420"
      "successful\\u009b (Current: v0.1.0) | Mandatory: false\n");
  EXPECT_EQ(r.err,
            "[OTA UPDATER] Background download failed: Insecure download URL rejected. OTA updates must be "
            "downloaded over HTTPS: http://insecure.example/\\x1b]0;x\\x07\n");
}

// Offer text on screen is cut to 100 characters and marked, and shows its
// spaces as "␠"; the value itself is ordered as given.
TEST(ShownText, ALongOfferTextIsShownCutAndOrderedAsGiven) {
  const std::string version = "0.2.0" + std::string(252, ' ') + "[OTA UPDATER] Atomic binary swap successful";
  ASSERT_EQ(version.size(), 300u);
  std::string spaces;
  for (int i = 0; i < 95; ++i) spaces += "\u2420";
  EXPECT_EQ(shown_text(version), "0.2.0" + spaces + "\u2026");
  EXPECT_EQ(shown_text("\u20B9" + std::string(99, '1')), "\u20B9" + std::string(99, '1'));
  EXPECT_EQ(shown_text(std::string(101, '1')), std::string(100, '1') + "\u2026");
  // Ordered on the whole text: the last piece is no number, so it orders as 0.2.0.
  EXPECT_TRUE(is_newer_version("0.1.0", version));

  nlohmann::json offer = {
      {"version_available", version}, {"download_url", "http://insecure.example/"}, {"sha256", std::string(64, '0')}};
  const test::ProcessResult r = test::run_process(TARVOLEN_OFFER_DRIVER, {"offer", offer.dump()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[OTA UPDATER] New version available: v0.2.0" + spaces + "\u2026 (Current: v0.1.0) | Mandatory: false\n");
}

// A version padded with spaces (or other white space) to put a forged line
// at the start of a terminal row: at 80 columns no row of what the task
// prints begins with the program's own prefix.
TEST(ShownText, APaddedVersionStartsNoRowOfItsOwn) {
  const std::string forged = "[OTA UPDATER] Update v9.9.9 installed.";
  for (const std::string& pad : {std::string(" "), std::string("\u00A0"), std::string("\u3000")}) {
    std::string version = "5.0.0";
    for (int i = 0; i < 37; ++i) version += pad;
    version += forged;
    nlohmann::json offer = {
        {"version_available", version}, {"download_url", "http://insecure.example/"}, {"sha256", std::string(64, '0')}};
    const test::ProcessResult r = test::run_process(TARVOLEN_OFFER_DRIVER, {"offer", offer.dump(-1, ' ', true)});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& printed : {r.out, r.err}) {
      std::size_t line_start = 0;
      for (std::size_t i = 0, column = 0; i < printed.size();
           i += std::max<std::size_t>(1, utf8_sequence_length(printed, i))) {
        if (printed[i] == '\n') {
          line_start = i + 1, column = 0;
          continue;
        }
        if (column > 0 && column % 80 == 0) {
          EXPECT_FALSE(std::string_view(printed).substr(i).starts_with("[OTA UPDATER]"))
              << "a row at column " << column << " of: " << printed.substr(line_start);
        }
        ++column;
      }
    }
  }
}

// The swap's success line names the executable's path escaped: a folder
// whose name holds ESC and a line break writes neither.
TEST(ShownText, TheSwapLinePrintsThePathEscaped) {
  if (test::running_on_windows()) {
    GTEST_SKIP() << "Windows file names cannot hold control characters";
  }
  test::TempDir tmp;
  const std::filesystem::path dir = tmp.path() / "a\x1b[2J\n[OTA UPDATER] b\\";
  std::filesystem::create_directory(dir);
  const std::filesystem::path exe = dir / "tarvolen";
  test::write_file(exe, "previous", 0755);
  test::FaultFileServices files;
  files.executable = exe;
  const std::string release = "release";
  testing::internal::CaptureStdout();
  const auto swapped = apply_update(files, test::bytes_of(release), test::sha256_of(release));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(swapped) << swapped.error().message;
  EXPECT_EQ(out, "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " + tmp.path().string() +
                     "/a\\x1b[2J\\n[OTA UPDATER] b\\\\/tarvolen\n");
}

}  // namespace
}  // namespace tarvolen
