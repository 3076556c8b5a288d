// Whether a file beside the program may be believed or used: whether the
// content of an open file can only have come from the user running this
// process or from the system's administrators (what a file beside the
// program must satisfy before anything it says is believed, since anyone
// who may write the folder may have made it), and whether a file is fit to
// be locked and written.
//
// Tests: through the update lock that relies on both, in
// tests/update/install_dir_test.cpp (UpdateLockObstacle.*, UpdateLock.*) and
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

// What makes `file` unfit to be locked and written, in words for a message
// ("it is not a regular file", "it has 2 links", "it belongs to another
// user"); nullopt when it is a regular file with one link, owned by the
// user running this process (POSIX: or, for root, by the owner of
// `program`, to whom root gives the files it makes for it). Anything else
// (a hard link to another file, a pipe, a device, someone else's file) would
// have its writes land where they must not. A fault that cannot be read is a
// reason too (file_trust_posix.cpp / file_trust_win32.cpp).
[[nodiscard]] std::optional<std::string> lock_file_fault(NativeFile::Handle file, const std::filesystem::path& program);

// Shared by the file services of both systems (file_services.cpp).
// The FileReader of an open file, which it keeps open.
[[nodiscard]] Result<std::unique_ptr<FileReader>> make_file_reader(NativeFile file);
// Creates `target` owner-only (create_new_file) and copies into it what
// `from` holds from its start; a failure removes it again.
[[nodiscard]] Result<void> copy_to_private_file(NativeFile::Handle from, const std::filesystem::path& target,
                                                NewFileFlush flush);

}  // namespace tarvolen
