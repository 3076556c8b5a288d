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
      {"the neighbours of the escaped ranges are kept", "\u00A1\u2010\u2027\u2070\uFE10\U0001D17B",
       "\u00A1\u2010\u2027\u2070\uFE10\U0001D17B"},
      {"line breaks and tab", "a\nb\r\tc", R"(a\nb\r\tc)"},
      {"ESC and its sequence", "\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\x07)"},
      {"NUL, DEL and the last C0", std::string("a\0b\x7f\x1f", 5), R"(a\x00b\x7f\x1f)"},
      {"C1 controls: NEL and CSI",
       "a\xC2\x85"
       "b\xC2\x9b"
       "c\xC2\x80",
       R"(a\u0085b\u009bc\u0080)"},
      {"white space other than the space", "a\u00A0b\u2003c\u3000d\u1680", R"(a\u00a0b\u2003c\u3000d\u1680)"},
      {"bytes that are not UTF-8",
       "a\x9b"
       "b\xff\xC2",
       R"(a\x9bb\xff\xc2)"},
      {"an overlong ESC", "\xC0\x9B", R"(\xc0\x9b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.name;
}

// Every character that does not show as itself: the format characters
// (Cf) and the default-ignorable code points, which can hide or reorder
// text, tag characters hiding whole words among them.
TEST(EscapeControls, EscapesEveryInvisibleCharacter) {
  struct Invisible {
    const char* text;
    const char* shown;
  };
  const std::vector<Invisible> cases = {
      {"\u061C", R"(\u061c)"},                                   // Arabic letter mark, a bidi control
      {"\u180E", R"(\u180e)"},                                   // Mongolian vowel separator
      {"\u2061", R"(\u2061)"},         {"\u2064", R"(\u2064)"},  // invisible operators
      {"\u206A", R"(\u206a)"},         {"\u206F", R"(\u206f)"},  // deprecated format characters
      {"\u00AD", R"(\u00ad)"},                                   // soft hyphen
      {"\u034F", R"(\u034f)"},                                   // combining grapheme joiner
      {"\uFE00", R"(\ufe00)"},         {"\uFE0F", R"(\ufe0f)"},  // variation selectors
      {"\u3164", R"(\u3164)"},         {"\u115F", R"(\u115f)"},
      {"\u1160", R"(\u1160)"},         {"\uFFA0", R"(\uffa0)"},          // Hangul fillers
      {"\uFFF9", R"(\ufff9)"},         {"\uFFFB", R"(\ufffb)"},          // interlinear annotation
      {"\U0001D173", R"(\U0001d173)"}, {"\U0001D17A", R"(\U0001d17a)"},  // musical format characters
      {"\U000E0001", R"(\U000e0001)"}, {"\U000E0041", R"(\U000e0041)"},
      {"\U000E007F", R"(\U000e007f)"},  // tag characters
      {"\U000E0100", R"(\U000e0100)"},  // a supplementary variation selector
  };
  for (const Invisible& c : cases) {
    EXPECT_EQ(escape_controls(std::string("1.0") + c.text + "0"), std::string("1.0") + c.shown + "0") << c.shown;
  }
  // Tag characters spelling a word show as escapes, not as nothing.
  EXPECT_EQ(escape_controls("v1\U000E0072\U000E006D"), R"(v1\U000e0072\U000e006d)");
}

// The same in what the update prints for an offer: its version shows each
// invisible character as its escape.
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
