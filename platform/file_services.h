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
// remove. Beside them stays ".<name>.update.lock", the lock that lets one
// process at a time update the executable <name>.
//
// On Windows, a file call that fails because another process holds the file
// for a moment (an antivirus scanner or indexer opening a new executable; a
// sharing or lock violation, or access denied) is retried with a growing
// pause, for held_file_retry_bound at most in all, before its failure stands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tarvolen {

// How long one file call may wait, in all, for a file that another process
// holds (Windows; elsewhere no call waits).
inline constexpr std::chrono::milliseconds held_file_retry_bound{3000};

// The failure of a wait for the update lock that a stop request ended.
inline constexpr std::string_view update_lock_wait_stopped = "The wait for the update lock was stopped";

// How a wait for the update lock ended when it did not take the lock.
enum class LockWaitEnd {
  stopped,    // a stop request (a runtime shutting down) ended the wait
  timed_out,  // another holder kept it for the whole wait
  failed,     // the lock file cannot be opened or locked, or is refused
};

struct LockFailure {
  LockWaitEnd end;
  Error error;  // the message to show
};

class UpdateLock;
// The update lock, held; or how the wait for it ended.
using LockResult = std::expected<std::unique_ptr<UpdateLock>, LockFailure>;

// Held while one process updates an executable; released when destroyed, or
// by the system when the holding process ends, so a dead process never holds
// it. The lock file also keeps a short record of what the last update put in
// place, read and written only under the lock.
class UpdateLock {
 public:
  virtual ~UpdateLock() = default;
  // The record's text; empty when nothing was recorded yet.
  [[nodiscard]] virtual Result<std::string> read_record() const = 0;
  // Replaces the record. It reaches stable storage on the file system's own
  // schedule: it is written after the swap it describes, whose file carries
  // its own version record, and a record lost or cut short in a crash is
  // refused by whoever needs it (it names no file then), so a flush would
  // only lengthen every update.
  [[nodiscard]] virtual Result<void> write_record(std::string_view text) const = 0;
  // Whether the record may be believed: the lock file is a regular file
  // owned by the user running this process (or by root / the Administrators
  // group) and nobody else may write it. Anyone who can write the folder
  // may have made the file first; a record they wrote says nothing.
  [[nodiscard]] virtual bool record_trusted() const = 0;
};

// A file open for reading pieces of it at chosen offsets
// (FileServices::open_reader): looking at a few structures of a large file
// costs those bytes, not a copy of the whole. Every read is a read, never a
// mapping, so a file shortened meanwhile gives a failure, never a fault.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The file's length when it was opened.
  virtual std::uint64_t size() const = 0;
  // Fills `out` with the bytes at `offset`. Fails with the system's
  // description, or, when the file ends first (it was shortened since it was
  // opened), with "the file ended at byte <n>, before the <k> bytes at
  // offset <o>: it changed while it was read".
  [[nodiscard]] virtual Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class FileServices {
 public:
  virtual ~FileServices() = default;

  // Full path of the running process's executable file: executable_path()
  // (platform/os.h), the one keep_executable_path() kept at start-up.
  [[nodiscard]] virtual Result<std::filesystem::path> current_executable() const = 0;

  virtual std::uint64_t process_id() const = 0;

  // Whether a process with this id exists now (one that cannot be inspected
  // counts as running).
  virtual bool process_running(std::uint64_t pid) const = 0;

  // Creates `path` as a new file and writes every byte; the file is on
  // stable storage once copy_permissions has returned for it (POSIX leaves
  // the flush to it, so that one flush covers the bytes and the bits;
  // Windows flushes here). Whatever the name held before is
  // removed first, never written through: a link planted there cannot
  // redirect the bytes to another file. POSIX: readable and writable by its
  // owner only from its creation (copy_permissions gives it its final bits);
  // Windows: the folder's access list, opened without sharing.
  [[nodiscard]] virtual Result<void> write_file(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes) const = 0;

  // Gives `target` the permission bits of `source` (read, write and execute
  // for owner, group and others) once it is complete, and flushes it to
  // stable storage, its bytes and its bits; nothing to do where files carry
  // no such bits (and write_file flushed).
  [[nodiscard]] virtual Result<void> copy_permissions(const std::filesystem::path& source,
                                                      const std::filesystem::path& target) const = 0;

  [[nodiscard]] virtual Result<void> remove_file(const std::filesystem::path& path) const = 0;

  // Removes a file that an ended process left, without waiting for a hold
  // (the update lock is held meanwhile): one that cannot go at once, such as
  // a running image on Windows, stays for a later swap.
  [[nodiscard]] virtual Result<void> remove_leftover(const std::filesystem::path& path) const = 0;

  // Renames `from` to `to` in one atomic step, replacing a file at `to`.
  [[nodiscard]] virtual Result<void> rename_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) const = 0;

  // Keeps the file at `executable` as its backup and returns the name the
  // backup has for now; settle_backup gives it the name `backup` once the
  // new file is in place. Where a running executable's name can be given to
  // a new file directly (POSIX), `executable` goes on naming the same whole
  // file throughout: the kept file is a hard link (or a copy where links are
  // impossible) under a temporary name, and an earlier backup stays whole at
  // `backup` until settle_backup replaces it. Elsewhere (Windows) the file is
  // renamed away to `backup` at once, and `executable` names no file until
  // the next rename. A backup that cannot be deleted (on Windows, the image
  // of a running process, such as this one after its first update) is
  // renamed aside to a temporary name first; one that can be neither
  // deleted nor renamed (held open by another process) stays, and the new
  // backup takes the first free name "<backup stem>.<n>.old" beside it. A
  // link planted at a backup name is replaced as a name, never followed.
  [[nodiscard]] virtual Result<std::filesystem::path> keep_backup(const std::filesystem::path& executable,
                                                                  const std::filesystem::path& backup) const = 0;

  // Gives the backup that keep_backup kept (`kept`) its final name `backup`
  // where it does not have it yet, and returns that name. A kept file that
  // is already the file at `backup` (two links of one file: a rename between
  // them would do nothing and leave both) loses its temporary name instead.
  [[nodiscard]] virtual Result<std::filesystem::path> settle_backup(const std::filesystem::path& kept,
                                                                    const std::filesystem::path& backup) const = 0;

  // Undoes keep_backup when the new file could not be moved in: afterwards
  // `executable` names the previous file, `kept` (the name keep_backup
  // returned) is gone, and an earlier backup that keep_backup had not yet
  // replaced (POSIX) is still there.
  [[nodiscard]] virtual Result<void> restore_backup(const std::filesystem::path& kept,
                                                    const std::filesystem::path& executable) const = 0;

  // Makes the renames made in `directory` durable.
  [[nodiscard]] virtual Result<void> sync_directory(const std::filesystem::path& directory) const = 0;

  // The names of the entries in `directory` (file names only, no recursion).
  // One implementation for every system (std::filesystem); virtual so that
  // tests can fail it.
  [[nodiscard]] virtual Result<std::vector<std::filesystem::path>> list_directory(
      const std::filesystem::path& directory) const;

  // The whole content of a file.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) const = 0;

  // Opens a file for reading pieces of it (FileReader).
  [[nodiscard]] virtual Result<std::unique_ptr<FileReader>> open_reader(const std::filesystem::path& path) const = 0;

  // Takes the update lock of `executable` (the file ".<name>.update.lock"
  // beside it, created when missing), waiting up to `wait` while another
  // process or task holds it. The wait ends as `stopped` (message
  // update_lock_wait_stopped) when `stop` is requested during it (a runtime
  // shutting down), as `timed_out` ("Another update of this program is in
  // progress") when it runs out, and as `failed` when the lock file cannot be
  // opened ("cannot open the update lock <path>", the system's description
  // as cause) or is not a regular file with one link owned by this user
  // ("refusing the update lock <path>: <why>"); such a file is never written.
  // A lock taken on a file that has meanwhile lost the lock's name (renamed
  // away, replaced) excludes no one: the lock is taken again on the file now
  // at the name.
  [[nodiscard]] virtual LockResult lock_updates(const std::filesystem::path& executable, std::chrono::milliseconds wait,
                                                std::stop_token stop = {}) const = 0;
};

// The operating system's services (file_services_posix.cpp /
// file_services_win32.cpp). They keep no state of their own, so whoever
// calls this first makes no difference; the executable's path is the one
// keep_executable_path() kept.
const FileServices& real_file_services();

// Creates `path` owner-only (POSIX: mode 0600; Windows: a protected access
// list that grants the creating user alone), writes `text` and flushes it to
// disk, for secrets such as the vendor's private signing key. The
// restriction is part of the creation, so the file is never readable by
// others, not even for a moment; a failed write removes the file again.
// Fails with "refusing to overwrite existing file <path>" when anything
// exists at `path`, a link included; otherwise with "cannot create <path>"
// or "cannot write <path>" and the system's description as cause.
[[nodiscard]] Result<void> write_new_private_file(const std::filesystem::path& path, std::string_view text);

// The file beside `file` named `prefix`, `file`'s own name, then `suffix`
// (both ASCII). The name is joined as the system spells it, so any name the
// system allows works, valid Unicode or not.
std::filesystem::path sibling_path(const std::filesystem::path& file, std::string_view prefix, std::string_view suffix);

// The name of the update lock file of `executable`: ".<name>.update.lock".
std::filesystem::path update_lock_path(const std::filesystem::path& executable);

// A path's text as UTF-8; nullopt when it is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// A path's text for messages: UTF-8 where it is valid, the rest as the
// system gives it (POSIX) or replaced by U+FFFD (Windows).
std::string display_path(const std::filesystem::path& path);

}  // namespace tarvolen
