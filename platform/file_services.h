// The file and process services that the executable swap uses, behind an
// interface so that tests can put a fault-injecting implementation in place
// of the real one and fail a chosen step. Only generic operations live here;
// which names an update makes beside the program, its lock and its clean-up
// are update/install_dir.h's.
//
// Failures carry the operating system's own description of the fault as
// their message (for example "No such file or directory (os error 2)"), so
// that callers can quote it.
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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/os.h"

namespace tarvolen {

// How long one file call may wait, in all, for a file that another process
// holds (Windows; elsewhere no call waits).
inline constexpr std::chrono::milliseconds held_file_retry_bound{3000};

// What a name holds, the name itself looked at (a link is not followed).
enum class FileKind { missing, regular, directory, other };

// copy_access's failure when the name no longer holds the file written:
// another writer of the folder put a file there.
inline constexpr std::string_view not_the_written_file =
    "it is no longer the file that was written: the folder changed under it";

// open_lock_file's failures (failed_precondition) when the name holds the
// wrong kind of file.
inline constexpr std::string_view lock_file_is_a_link = "it is a symbolic link";
inline constexpr std::string_view lock_file_not_regular = "it is not a regular file";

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

  // Whether a rename can give the name of a running program's file to
  // another file (POSIX). Where it cannot (Windows), the running file must
  // first be renamed away, and its name names no file until the next rename.
  virtual bool renames_over_running_programs() const = 0;

  // Creates `path` as a new private file, writes every byte, and returns the
  // identity of the file written (so that a later step can tell it from
  // another put at its name); the file is on stable storage once
  // copy_access has returned for it (one flush covers the bytes and the
  // access). Whatever the name held before is removed first, never written
  // through: a link planted there cannot redirect the bytes to another
  // file. Owner-only from its creation (POSIX: mode 0600, which also masks
  // out whatever the folder's default access list would give; Windows: a
  // protected access list granting this user alone, opened without
  // sharing); copy_access gives it its final access.
  [[nodiscard]] virtual Result<FileIdentity> write_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes) const = 0;

  // Creates `target` (which must not exist) as a private copy of `source`'s
  // bytes and returns its identity: owner-only from its creation, like
  // write_file; copy_access gives it its final access once it is complete.
  [[nodiscard]] virtual Result<FileIdentity> copy_file(const std::filesystem::path& source,
                                                       const std::filesystem::path& target) const = 0;

  // Gives the complete file `target`, which must still be the file
  // `written` (else it fails with not_the_written_file and changes
  // nothing), exactly the access of `source` and flushes it to stable
  // storage, its bytes and its access. The file stays owner-only until one
  // last call gives it its whole access, so no one that access shuts out
  // can open it at any moment. POSIX: the same owner and group where this
  // process may set them (root sets both; another user the group, when it
  // belongs to it; otherwise what creation gave stays, and nothing is
  // said), then either the POSIX access list (the system.posix_acl_access
  // attribute, which carries the rwx bits with it) or, for a source without
  // one, the permission bits less set-user-ID and set-group-ID, once any
  // list the file inherited from the folder's default is removed. Windows:
  // the entries that `source`'s access list holds of its own (not
  // inherited) with the folder's inherited ones, or its whole list when it
  // inherits nothing, in one call; owners stay.
  [[nodiscard]] virtual Result<void> copy_access(const std::filesystem::path& source,
                                                 const std::filesystem::path& target,
                                                 const FileIdentity& written) const = 0;

  // Whether the file's mode has the set-user-ID or set-group-ID bit (POSIX;
  // true when that cannot be read; never on Windows).
  virtual bool has_set_id(const std::filesystem::path& path) const = 0;

  // Makes `to` a second name of the file at `from` (a hard link); fails
  // where the file system or its policy allows none, or when `to` exists.
  [[nodiscard]] virtual Result<void> link_file(const std::filesystem::path& from,
                                               const std::filesystem::path& to) const = 0;

  [[nodiscard]] virtual Result<void> remove_file(const std::filesystem::path& path) const = 0;

  // Removes a regular file without waiting for a hold; a link, a folder or
  // anything else at the name stays, and so does a file that cannot go at
  // once (a running image on Windows).
  [[nodiscard]] virtual Result<void> remove_leftover(const std::filesystem::path& path) const = 0;

  // Renames `from` to `to` in one atomic step, replacing a file at `to`.
  [[nodiscard]] virtual Result<void> rename_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) const = 0;

  // Renames `from` to `to` only when nothing is at `to`.
  [[nodiscard]] virtual Result<void> rename_new(const std::filesystem::path& from,
                                                const std::filesystem::path& to) const = 0;

  // What `path` names, itself (FileKind::other when that cannot be read).
  virtual FileKind kind_of(const std::filesystem::path& path) const = 0;

  // What `path` leads to once its links are followed, as a loader opening
  // the file finds it (FileKind::other when that cannot be read). One
  // implementation for every system (std::filesystem); virtual so that
  // tests can change it.
  virtual FileKind kind_of_target(const std::filesystem::path& path) const;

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

  // Opens `path` for reading, writing and locking, creating it when missing,
  // owner-only: POSIX mode 0600; Windows a protected access list granting
  // this user, SYSTEM and the Administrators group alone. An existing file
  // of this user's with wider access is made owner-only. A file that root
  // creates is given the owner and group of `program` (the file the lock is
  // for), so that its owner's own updates can open it later. A symbolic link
  // or reparse point at the name is refused, never followed, and a pipe
  // cannot hold the open up. Anyone else may open such a file only where its
  // owner allowed it (check_lock_file then refuses it). Fails with
  // failed_precondition when the name holds the wrong kind of file, saying
  // which ("it is a symbolic link", "it is not a regular file"); otherwise
  // with the system's failure.
  [[nodiscard]] virtual Result<NativeFile> open_lock_file(const std::filesystem::path& path,
                                                          const std::filesystem::path& program) const = 0;

  // Tries once to take the exclusive lock of an open file (flock /
  // LockFileEx): true when taken, false while another open file holds it.
  // The system drops it when the file is closed or its process ends.
  [[nodiscard]] virtual Result<bool> try_lock_file(const NativeFile& file) const = 0;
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

// A path's text as UTF-8; nullopt when it is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// A path's text for messages: UTF-8 where it is valid, the rest as the
// system gives it (POSIX) or replaced by U+FFFD (Windows).
std::string display_path(const std::filesystem::path& path);

// ---- Shared by the FileServices of both systems (file_services.cpp) --------

// The FileReader of an open file, which it keeps open.
[[nodiscard]] Result<std::unique_ptr<FileReader>> make_file_reader(NativeFile file);
// Creates `target` owner-only (create_new_file) and copies into it what
// `from` holds from its start; returns the identity of the file made. A
// failure removes it again.
[[nodiscard]] Result<FileIdentity> copy_to_private_file(NativeFile::Handle from, const std::filesystem::path& target,
                                                        NewFileFlush flush);

}  // namespace tarvolen
