// The leading-"v" rule of version texts, in one place: the version order
// drops every leading lower-case 'v' (after its trim), while the release's
// record rule, the lines that show a recorded version and the install note
// drop one. A capital 'V' is never dropped.
//
// Tests: tests/update/version_test.cpp (VersionWithoutVPrefix; the order in
// IsNewerVersion), the record rule in release_rules_test.cpp.
#pragma once

#include <string_view>

namespace tarvolen {

enum class VPrefix {
  every,  // the version order: "vv1.2" reads as "1.2"
  one,    // the record's text against the offer's: "vv1.2" is "v1.2"
};

// `text` without its leading 'v's as `which` says; nothing else changes
// (white space included: the caller trims where its rule does).
std::string_view version_without_v_prefix(std::string_view text, VPrefix which);

}  // namespace tarvolen
