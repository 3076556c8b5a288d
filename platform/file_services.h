// The file and process services that the executable swap uses, behind an
// interface so that tests can put a fault-injecting implementation in place
// of the real one and fail a chosen step.
//
// Failures carry the operating system's own description of the fault as
// their message (for example "No such file or directory (os error 2)"), so
// that callers can quote it.
//
// Temporary files of a swap are named ".update_new_<pid>.tmp" (the staging
// file), ".update_old_<pid>.tmp" and ".update_old_<pid>_<n>.tmp" (backups in
// the making, or set aside), <pid> being the process that made them. A file
// so named whose process is no longer running is a leftover anyone may
// remove.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"

namespace tarvolen {

class FileServices {
 public:
  virtual ~FileServices() = default;

  // Full path of the running process's executable file, as it was when the
  // services were first used (the system may describe the running image
  // differently once its name has been given to a newer file).
  virtual Result<std::filesystem::path> current_executable() const = 0;

  virtual std::uint64_t process_id() const = 0;

  // Whether a process with this id exists now (one that cannot be inspected
  // counts as running).
  virtual bool process_running(std::uint64_t pid) const = 0;

  // Creates `path` as a new file, writes every byte and flushes the file to
  // stable storage before returning. Whatever the name held before is
  // removed first, never written through: a link planted there cannot
  // redirect the bytes to another file.
  virtual Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) const = 0;

  // Gives `target` the permission bits of `source` (read, write and execute
  // for owner, group and others), durably; nothing to do where files carry
  // no such bits.
  virtual Result<void> copy_permissions(const std::filesystem::path& source,
                                        const std::filesystem::path& target) const = 0;

  virtual Result<void> remove_file(const std::filesystem::path& path) const = 0;

  // Renames `from` to `to` in one atomic step, replacing a file at `to`.
  virtual Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) const = 0;

  // Keeps the file at `executable` as `backup`, replacing an earlier backup.
  // Where a running executable's name can be given to a new file directly
  // (POSIX), `executable` goes on naming the same whole file throughout (the
  // backup is a hard link, or a copy where links are impossible). Elsewhere
  // (Windows) the file is renamed away, and `executable` names no file until
  // the next rename. A backup that cannot be deleted (on Windows, the image of
  // a running process, such as this one after its first update) is renamed
  // aside to a temporary name first. A link planted at `backup` is replaced
  // as a name, never followed.
  virtual Result<void> keep_backup(const std::filesystem::path& executable,
                                   const std::filesystem::path& backup) const = 0;

  // Undoes keep_backup when the new file could not be moved in: afterwards
  // `executable` names the previous file and `backup` is gone.
  virtual Result<void> restore_backup(const std::filesystem::path& backup,
                                      const std::filesystem::path& executable) const = 0;

  // Makes the renames made in `directory` durable.
  virtual Result<void> sync_directory(const std::filesystem::path& directory) const = 0;
};

// The operating system's services (file_services_posix.cpp /
// file_services_win32.cpp). The executable path is resolved on the first
// call, which the Updater's constructor makes at start-up.
const FileServices& real_file_services();

// A path's text as UTF-8; nullopt when it is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// A path's text for messages: UTF-8 where it is valid, the rest as the
// system gives it (POSIX) or replaced by U+FFFD (Windows).
std::string display_path(const std::filesystem::path& path);

}  // namespace tarvolen
