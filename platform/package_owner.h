// Whether a package manager installed a file. A program that one installed
// is never replaced by an update: the package manager brings its updates,
// and a file changed behind its back would fail its checks and be
// overwritten again by the next package upgrade. package_owner_posix.cpp
// asks dpkg (dpkg-query -S: its database is dpkg's own to read);
// package_owner_win32.cpp answers that no package manager owns files there.
//
// Tests: tests/platform/package_owner_posix_test.cpp (against the machine's
// real dpkg database).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace tarvolen {

// The package that installed `path` (an absolute path), or nullopt when
// none did, or where there is no dpkg. The name and the file it leads to
// both count, each under either name of the /usr merge: a link that a
// package owns, a file a package installed as /bin/x found as /usr/bin/x,
// or a packaged file reached through a link of the user's own, is the
// package's. Fails when dpkg cannot be asked or answers with a fault, so
// that a program is never replaced on a guess.
[[nodiscard]] Result<std::optional<std::string>> package_owning(const std::filesystem::path& path);

}  // namespace tarvolen
