// Whether a file beside the program may be believed or used: whether the
// content of an open file can only have come from the user running this
// process or from the system's administrators (what a file beside the
// program must satisfy before anything it says is believed, since anyone
// who may write the folder may have made it), whether a file is fit to be
// locked and written, and whether the folder itself is one that other users
// may write.
//
// Tests: others_may_write and owned_by_this_user through the install
// folder's refusals in tests/update/install_dir_posix_test.cpp
// (SharedInstallDir.*); the rest through the update lock that relies on
// them, in tests/update/install_dir_test.cpp (UpdateLockObstacle.*,
// UpdateLock.*) and
// tests/update/installed_version_test.cpp
// (InstalledVersion.TheInstallNoteCountsOnlyFromALockFileNoOneElseMayWrite).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_services.h"
#include "platform/os.h"

namespace tarvolen {

// True when `file` is a regular file owned by the user running this process
// or by the system (POSIX: root; Windows: the Administrators group or
// LocalSystem), and no one else may write it (POSIX: neither group nor
// others have the write bit; Windows: no access list entry grants another
// account a right to write it or to change its access list or owner).
// False when any of this cannot be read (file_trust_posix.cpp /
// file_trust_win32.cpp).
[[nodiscard]] bool only_owner_may_write(NativeFile::Handle file);

// Whether `file` is fit to be locked and written: it fails
// (failed_precondition) with what makes it unfit, in words for a message
// ("it is not a regular file", "it has 2 links", "it belongs to another
// user"), unless it is a regular file with one link, owned by the
// user running this process (POSIX: or, for root, by the owner of
// `program`, to whom root gives the files it makes for it). Anything else
// (a hard link to another file, a pipe, a device, someone else's file) would
// have its writes land where they must not. A fault that cannot be read is a
// reason too (file_trust_posix.cpp / file_trust_win32.cpp).
[[nodiscard]] Result<void> check_lock_file(NativeFile::Handle file, const std::filesystem::path& program);

// Whether users other than the folder's owner and group may create, rename
// or remove names in `directory` (POSIX: its mode grants write to others,
// sticky or not; a named entry of a POSIX access list counts as the group
// does, not refused). Windows: always false (file_trust_win32.cpp says
// why). Fails with the system's failure when the folder cannot be looked at.
[[nodiscard]] Result<bool> others_may_write(const std::filesystem::path& directory);

// Whether what `path` names itself (a link is not followed) belongs to the
// user running this process (POSIX: or, for root, to root or to the owner
// of `program`; Windows: or to the owner this process gives the files it
// creates). False when that cannot be read.
[[nodiscard]] bool owned_by_this_user(const std::filesystem::path& path, const std::filesystem::path& program);

}  // namespace tarvolen
