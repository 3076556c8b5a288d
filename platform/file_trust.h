// The update lock file's record as the platform files read it: whether the
// content of the open file can only have come from the user running this
// process or from the system's administrators (what a file beside the
// program must satisfy before anything it says is believed, since anyone
// who may write the folder may have made it), and its text.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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

// What makes `file` unfit to be the update lock, in words for a message
// ("it is not a regular file", "it has 2 links", "it belongs to another
// user"); nullopt when it is a regular file with one link, owned by the
// user running this process. Anything else at the lock's name (a hard link
// to another file, a pipe, a device, someone else's file) would have the
// record written through it. A fault that cannot be read is a reason too
// (file_trust_posix.cpp / file_trust_win32.cpp).
[[nodiscard]] std::optional<std::string> lock_file_fault(NativeFile::Handle file);

// The wait for the update lock at `path`, one for both systems
// (FileServices::lock_updates tells the outcomes). `open` opens the file at
// the name, creating it when missing (its failure is the whole message);
// `try_lock` tries once to lock it: true when taken, false while another
// holds it; `held` wraps the locked file. The file is refused unless
// lock_file_fault finds nothing, both before it is locked and once it is,
// and a file that no longer has the lock's name once locked is let go and
// the wait goes on with the file now at the name (file_services.cpp).
[[nodiscard]] LockResult wait_for_update_lock(
    const std::filesystem::path& path, std::chrono::milliseconds wait, const std::stop_token& stop,
    const std::function<Result<NativeFile>()>& open,
    const std::function<std::expected<bool, OsErrorCode>(const NativeFile&)>& try_lock,
    const std::function<std::unique_ptr<UpdateLock>(NativeFile)>& held);

// The record's text; empty when the file is too long to be a record (a line
// or two), since then it is not ours (file_services.cpp).
[[nodiscard]] Result<std::string> read_update_record(NativeFile::Handle file);

// The FileReader of an open file, which it keeps open (file_services.cpp).
[[nodiscard]] Result<std::unique_ptr<FileReader>> make_file_reader(NativeFile file);

}  // namespace tarvolen
