// Text from an offer or a server as messages show it: control characters
// escaped so one message stays one line and writes no terminal sequence,
// and a URL's user information never shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/process.h"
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
      {"a backslash stays as it is", R"(C:\Program Files\a\x1b)", R"(C:\Program Files\a\x1b)"},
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
  for (const Case& c : cases) {
    const std::string shown = escape_controls(c.text);
    EXPECT_EQ(shown, c.shown) << c.name;
    // Shown text is shown as it is.
    EXPECT_EQ(escape_controls(shown), shown) << c.name;
  }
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
      {"controls escaped", "https://host/\x1b[2Jpath\n", R"(https://host/\x1b[2Jpath\n)"},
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

}  // namespace
}  // namespace tarvolen
