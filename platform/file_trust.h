// The update lock file's record as the platform files read it: whether the
// content of the open file can only have come from the user running this
// process or from the system's administrators (what a file beside the
// program must satisfy before anything it says is believed, since anyone
// who may write the folder may have made it), and its text.
#pragma once

#include <memory>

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

// The record's text; empty when the file is too long to be a record (a line
// or two), since then it is not ours (file_services.cpp).
[[nodiscard]] Result<std::string> read_update_record(NativeFile::Handle file);

// The FileReader of an open file, which it keeps open (file_services.cpp).
[[nodiscard]] Result<std::unique_ptr<FileReader>> make_file_reader(NativeFile file);

}  // namespace tarvolen
