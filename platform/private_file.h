// A new file that only its owner may read or write, for secrets such as the
// vendor's private signing key. The restriction is part of the creation, so
// the file is never readable by others, not even for a moment.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace tarvolen {

// Creates `path` owner-only (POSIX: mode 0600; Windows: a protected access
// list that grants the creating user alone), writes `text` and flushes it to
// disk. Fails with "refusing to overwrite existing file <path>" when
// anything exists at `path`, a link included; otherwise with "cannot create
// <path>" or "cannot write <path>" and the system's description as cause.
Result<void> write_new_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tarvolen
