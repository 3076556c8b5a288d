#include <gtest/gtest.h>

#include <string>

#include "update/update.h"
#include "update/version.h"

namespace tarvolen {
namespace {

struct VersionCase {
  std::string current;
  std::string offered;
  bool newer;
};

const std::string ideographic_space = "\xE3\x80\x80";  // U+3000
const std::string no_break_space = "\xC2\xA0";         // U+00A0
const std::string zero_width_space = "\xE2\x80\x8B";   // U+200B, not White_Space

TEST(IsNewerVersion, OrdersVersionTexts) {
  const VersionCase cases[] = {
      {"0.1.0", "0.1.1", true},
      {"0.1.0", "0.2", true},
      {"0.1.0", "v0.1.1", true},
      {"0.1.0", "0.1", false},         // 0,1 extended with 0 equals 0,1,0
      {"0.1.0", "0.1.0-beta", false},  // "0-beta" is dropped
      {"0.1.0", "1.0.0-rc1", true},    // 1,0 against 0,1,0
      {"0.9.9", "0.10.0", true},       // numbers, not text
      {"0.1.0", "V0.1.0", true},       // "V0" is dropped: 1,0
      {"0.1.0", "0.1.+1", true},
      {"0.1.0", "", false},
      {"", "", false},
      {"0.1.0", "0.1.0", false},
      {"0.2", "0.1.9", false},
      {"0.1.0", "vvv0.1.1", true},
      {"0.1.0", "0.1.++1", false},  // one '+' only
      {"0.1.0", "0.1.-1", false},
      {"0.1.0", "0..1.1", true},  // the empty piece is dropped: 0,1,1
      {"0.1.0", "0.1.0.0.0.1", true},
      {"0.1.0", "00.01.01", true},
      // Pieces past 18446744073709551615 are dropped; the maximum itself reads.
      {"0.1.0", "0.1.18446744073709551616", false},
      {"0.1.18446744073709551614", "0.1.18446744073709551615", true},
      {"0.1.0", "0.1.99999999999999999999999", false},
      // Unicode white space around the text is trimmed, inside it is not.
      {"0.1.0", ideographic_space + "0.1.1" + no_break_space, true},
      {"0.1.0", "\xC2\x85\xE2\x80\xA8 0.2\t\n\xE2\x81\x9F", true},  // U+0085, U+2028, U+205F
      {"1.0", "v 1.0.5", false},                                    // " 1" after the v is dropped: 0,5 against 1,0
      {"1.0", zero_width_space + "1.0.5", false},                   // not trimmed: 0,5 against 1,0
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(is_newer_version(c.current, c.offered), c.newer) << "'" << c.current << "' vs '" << c.offered << "'";
  }
}

// The one leading-"v" rule, both ways it is used: the order drops every
// lower-case 'v' (after its own trim, above), the record rule one; neither
// trims or drops a capital 'V'.
TEST(VersionWithoutVPrefix, DropsEveryOrOneLowerCaseV) {
  struct Case {
    std::string text;
    VPrefix which;
    std::string left;
  };
  const Case cases[] = {
      {"vv1.2", VPrefix::every, "1.2"}, {"vv1.2", VPrefix::one, "v1.2"}, {"v1.2", VPrefix::one, "1.2"},
      {"1.2", VPrefix::one, "1.2"},     {"V1.2", VPrefix::every, "V1.2"}, {" v1.2", VPrefix::every, " v1.2"},
      {"vvv", VPrefix::every, ""},      {"", VPrefix::one, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_without_v_prefix(c.text, c.which), c.left)
        << "'" << c.text << "' " << (c.which == VPrefix::every ? "every" : "one");
  }
}

}  // namespace
}  // namespace tarvolen
