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

TEST(EscapeControls, EscapesEveryControlAndKeepsEverythingElse) {
  const std::vector<Case> cases = {
      {"plain text, spaces and punctuation", "v1.2.0 (Current: v0.1.0) | x", "v1.2.0 (Current: v0.1.0) | x"},
      {"Unicode text", "Tarvolen — ₹ 1,00,000 ✓", "Tarvolen — ₹ 1,00,000 ✓"},
      {"a backslash is doubled, so an escape cannot be written literally", R"(C:\Program Files\a\x1b\n)",
       R"(C:\\Program Files\\a\\x1b\\n)"},
      {"bidi override and isolates", "a\u202Eb\u2066c\u2069d\u202A", R"(a\u202eb\u2066c\u2069d\u202a)"},
      {"zero-width characters and the BOM", "a\u200Bb\u200Fc\u2060d\uFEFF", R"(a\u200bb\u200fc\u2060d\ufeff)"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"the neighbours of the escaped ranges are kept", "\u200A\u2010\u2027\u202F\u2065\u206A",
       "\u200A\u2010\u2027\u202F\u2065\u206A"},
      {"line breaks and tab", "a\nb\r\tc", R"(a\nb\r\tc)"},
      {"ESC and its sequence", "\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\x07)"},
      {"NUL, DEL and the last C0", std::string("a\0b\x7f\x1f", 5), R"(a\x00b\x7f\x1f)"},
      {"C1 controls: NEL and CSI",
       "a\xC2\x85"
       "b\xC2\x9b"
       "c\xC2\x80",
       R"(a\u0085b\u009bc\u0080)"},
      {"the first character past C1 is kept", "\xC2\xA0", "\xC2\xA0"},
      {"bytes that are not UTF-8",
       "a\x9b"
       "b\xff\xC2",
       R"(a\x9bb\xff\xc2)"},
      {"an overlong ESC", "\xC0\x9B", R"(\xc0\x9b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.name;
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
  EXPECT_EQ(r.out,
            "[OTA UPDATER] New version available: v0.2.0\\x1b[2J\\n[OTA UPDATER] Atomic binary swap "
            "successful\\u009b (Current: v0.1.0) | Mandatory: false\n");
  EXPECT_EQ(r.err,
            "[OTA UPDATER] Background download failed: Insecure download URL rejected. OTA updates must be "
            "downloaded over HTTPS: http://insecure.example/\\x1b]0;x\\x07\n");
}

// Offer text on screen is cut to 100 characters and marked; the value
// itself is ordered as given. A version padded with spaces to a terminal's
// width cannot push a forged line onto a line of its own.
TEST(ShownText, ALongOfferTextIsShownCutAndOrderedAsGiven) {
  const std::string version = "0.2.0" + std::string(252, ' ') + "[OTA UPDATER] Atomic binary swap successful";
  ASSERT_EQ(version.size(), 300u);
  EXPECT_EQ(shown_text(version), "0.2.0" + std::string(95, ' ') + "\u2026");
  EXPECT_EQ(shown_text("\u20B9" + std::string(99, '1')), "\u20B9" + std::string(99, '1'));
  EXPECT_EQ(shown_text(std::string(101, '1')), std::string(100, '1') + "\u2026");
  // Ordered on the whole text: the last piece is no number, so it orders as 0.2.0.
  EXPECT_TRUE(is_newer_version("0.1.0", version));
  EXPECT_TRUE(is_same_version("0.2.0", version));

  nlohmann::json offer = {
      {"version_available", version}, {"download_url", "http://insecure.example/"}, {"sha256", std::string(64, '0')}};
  const test::ProcessResult r = test::run_process(TARVOLEN_OFFER_DRIVER, {"offer", offer.dump()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[OTA UPDATER] New version available: v0.2.0" + std::string(95, ' ') +
                       "\u2026 (Current: v0.1.0) | Mandatory: false\n");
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
