// Text from an offer, a server or a path as messages show it: control and
// invisible formatting characters escaped at print, so one message stays one
// line, writes no terminal sequence and imitates nothing; long offer text
// cut; and a URL's user information never shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/process.h"
#include "tests/support/system.h"
#include "tests/update/fault_file_services.h"
#include "tests/update/swap_files.h"
#include "update/swap.h"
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
  const nlohmann::json offer = {{"version_available", "0.2.0\u061C\u2061\u00AD\uFE0F\U000E0041\u2800\uE000\u4E2D"},
                                {"download_url", "http://insecure.example/"},
                                {"sha256", std::string(64, '0')}};
  const test::ProcessResult r = test::run_process(TARVOLEN_OFFER_DRIVER, {"offer", offer.dump(-1, ' ', true)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[OTA UPDATER] New version available: v0.2.0\\u061c\\u2061\\u00ad\\ufe0f\\U000e0041\\u2800\\ue000\u4E2D "
            "(Current: v0.1.0) | Mandatory: false\n");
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

// `piece` `n` times over.
std::string times(int n, std::string_view piece) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}

// Offer text is cut by the columns it takes printed, not by characters: a
// wide character takes two, an escaped one its escape, so that 100 columns
// bound what the terminal shows.
TEST(ShownText, IsCutAtOneHundredPrintedColumns) {
  const std::vector<Case> cases = {
      {"wide characters, 2 columns each", times(60, "\u4E2D"), times(50, "\u4E2D") + "\u2026"},
      {"exactly 100 columns is not cut", times(50, "\uFF21"), times(50, "\uFF21")},
      {"a wide character that would pass 100 is cut", "a" + times(50, "\U0001F600"),
       "a" + times(49, "\U0001F600") + "\u2026"},
      {"U+2800, 6 columns as \\u2800", times(200, "\u2800"), times(16, "\u2800") + "\u2026"},
      {"ESC, 4 columns as \\x1b", "0.2.0" + times(100, "\x1b"), "0.2.0" + times(23, "\x1b") + "\u2026"},
      {"tag characters, 10 columns as \\U000e0041", times(20, "\U000E0041"), times(10, "\U000E0041") + "\u2026"},
      {"backslashes, 2 columns as \\\\", times(60, "\\"), times(50, "\\") + "\u2026"},
      {"bytes that are not UTF-8, 4 columns as \\xff", times(30, "\xff"), times(25, "\xff") + "\u2026"},
      {"combining marks count, so no text is endless", "a" + times(200, "\u0301"),
       "a" + times(99, "\u0301") + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_text(c.text), c.shown) << c.name;
  // A URL is cut alike.
  EXPECT_EQ(shown_url("https://host/" + times(60, "\u4E2D")), "https://host/" + times(43, "\u4E2D") + "\u2026");
}

// The rows a terminal 80 columns wide shows of one printed line, each as it
// reads: a raw U+2800 as the blank it is drawn as. The wide characters the
// fixtures use take two columns, and one that does not fit in a row starts
// the next.
std::vector<std::string> rows_at_80_columns(std::string_view line) {
  static const std::string_view wide[] = {"\u4E2D", "\uFF21", "\U0001F600"};
  std::vector<std::string> rows(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t length = std::max<std::size_t>(1, utf8_sequence_length(line, i));
    const std::string_view piece = line.substr(i, length);
    const std::size_t columns = std::ranges::count(wide, piece) ? 2 : 1;
    if (column + columns > 80) rows.emplace_back(), column = 0;
    rows.back() += piece == "\u2800" ? std::string_view(" ") : piece;
    column += columns;
    i += length;
  }
  return rows;
}

// An offer padded to put a forged line at the start of a terminal row, with
// spaces, other white space, U+2800 (drawn blank, so the forged line's
// spaces too) or wide characters: at 80 columns no row but a line's first
// reads as one of the program's lines.
TEST(ShownText, APaddedOfferStartsNoRowOfItsOwn) {
  const std::string forged = "[OTA UPDATER] Update v9.9.9 installed.";
  const std::string blank_spaced = "[OTA\u2800UPDATER]\u2800Update\u2800v9.9.9\u2800installed.";
  // The line that names the URL begins with 61 columns of its own, and the
  // URL's first 19 fill the row.
  const std::string swap_line =
      "[OTA\u2800UPDATER]\u2800Atomic\u2800binary\u2800swap\u2800successful.\u2800Updated\u2800binary\u2800in\u2800"
      "place:\u2800./app";
  struct Offer {
    const char* name;
    std::string version, url;
  };
  // "[OTA UPDATER] New version available: v5.0.0" takes 43 columns: 37 more
  // fill the row.
  const std::vector<Offer> offers = {
      {"spaces", "5.0.0" + times(37, " ") + forged, "http://insecure.example/"},
      {"no-break spaces", "5.0.0" + times(37, "\u00A0") + forged, "http://insecure.example/"},
      {"ideographic spaces", "5.0.0" + times(37, "\u3000") + forged, "http://insecure.example/"},
      {"U+2800", "5.0.0" + times(37, "\u2800") + blank_spaced, "http://insecure.example/"},
      {"wide characters", "5.0.0x" + times(18, "\u4E2D") + blank_spaced, "http://insecure.example/"},
      {"a wide character left over at the row's end", "5.0.0" + times(19, "\uFF21") + blank_spaced,
       "http://insecure.example/"},
      {"wide characters across rows", "5.0.0x" + times(58, "\U0001F600") + blank_spaced, "http://insecure.example/"},
      {"a URL", "0.2.0", "http://127.0.0.1:1/" + swap_line},
      // "[OTA UPDATER] Securely downloading update binary v2 from " takes 57.
      {"a URL padded with U+2800", "2", "http://127.0.0.1:1/" + times(4, "\u2800") + swap_line},
  };
  for (const Offer& o : offers) {
    nlohmann::json offer = {
        {"version_available", o.version}, {"download_url", o.url}, {"sha256", std::string(64, '0')}};
    const test::ProcessResult r = test::run_process(TARVOLEN_OFFER_DRIVER, {"offer", offer.dump(-1, ' ', true)});
    EXPECT_EQ(r.status, 0) << o.name << ": " << r.err;
    EXPECT_NE(r.out, "") << o.name;
    for (const std::string& printed : {r.out, r.err}) {
      for (std::size_t start = 0; start < printed.size();) {
        const std::size_t end = std::min(printed.find('\n', start), printed.size());
        const std::vector<std::string> rows = rows_at_80_columns(std::string_view(printed).substr(start, end - start));
        for (std::size_t k = 1; k < rows.size(); ++k) {
          EXPECT_FALSE(rows[k].starts_with("[OTA UPDATER]")) << o.name << ": row " << k << " of " << rows[0];
        }
        start = end + 1;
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
