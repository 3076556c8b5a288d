// Whether a package manager installed a file. A program that one installed
// is never replaced by an update: the package manager brings its updates,
// and a file changed behind its back would fail its checks and be
// overwritten again by the next package upgrade. package_owner_posix.cpp
// reads dpkg's database; package_owner_win32.cpp answers that no package
// manager owns files there.
//
// Tests: tests/platform/package_owner_posix_test.cpp (against the machine's
// real dpkg database).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace tarvolen {

// The package that installed `path`, or nullopt when none did (or nothing
// is at `path`). The name and the file it leads to both count: a link that
// a package owns, or a file a package owns under another name (the
// /bin -> /usr/bin merge, a link of the user's own), is the package's.
// Fails when the database cannot be read, so that a program is never
// replaced on a guess.
[[nodiscard]] Result<std::optional<std::string>> package_owning(const std::filesystem::path& path);

// package_owning with dpkg's file lists read from `info_dir` instead of
// /var/lib/dpkg/info (POSIX builds only): for the tests of a database that
// cannot be read.
[[nodiscard]] Result<std::optional<std::string>> dpkg_package_owning(const std::filesystem::path& path,
                                                                     const std::filesystem::path& info_dir);

}  // namespace tarvolen
