// The install folder: every file an update puts or finds beside the
// program, each name built and read here alone, the update lock with the
// install note it keeps, and the clean-up of what earlier updates left.
//
// The folder may be shared with other programs and other users, so an
// update deletes only the names below, made on this system for this
// program's own file name, and locks nothing another user can open.
//
//   name (<name>: the program's file name, its bytes as they are; <pid>: a
//   process id in decimal)
//   .update_new_<pid>.tmp      staging_path: the new program while it is
//                              written; a leftover once <pid> has ended
//   .update_old_<pid>.tmp      kept_backup_path: the backup while it is made
//                              (where a rename can replace a running program)
//   .update_old_<pid>_<n>.tmp  set_aside_path: an earlier backup that is
//                              still running, moved out of the way (where a
//                              running program can only be renamed away)
//   <name>.old                 backup_path: the previous program
//   <name>.<n>.old             numbered_backup_path: the backup while
//                              <name>.old is held open (only where a running
//                              program can only be renamed away)
//   .<name>.update.lock        update_lock_path: the update lock and its
//                              install note; never removed
//   .<name>.update.feed        feed_state_path: what the update agent last
//                              accepted of the vendor's feed, and dpkg's
//                              answers about the programs; never removed
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/os.h"

namespace tarvolen {

// ---- Names -----------------------------------------------------------------

// The program an update replaces, resolved once per update (SwapSession
// holds it): `program`, or the running executable when it is empty. Fails
// with "Failed to resolve current running executable path", the cause
// beneath.
[[nodiscard]] Result<std::filesystem::path> program_to_update(const FileServices& files,
                                                              const std::filesystem::path& program);

// The folder the names below are in: the executable's; empty for a root or
// a bare relative name, which give no folder to work in.
std::filesystem::path install_directory(const std::filesystem::path& executable);

// The fixed parts of the names, spelt here once.
namespace install_dir_names {
inline constexpr std::string_view staging_prefix = ".update_new_";
inline constexpr std::string_view backup_prefix = ".update_old_";
inline constexpr std::string_view temporary_suffix = ".tmp";
inline constexpr std::string_view backup_suffix = ".old";
inline constexpr std::string_view lock_suffix = ".update.lock";
inline constexpr std::string_view feed_state_suffix = ".update.feed";
}  // namespace install_dir_names

std::filesystem::path staging_path(const std::filesystem::path& directory, std::uint64_t pid);
std::filesystem::path kept_backup_path(const std::filesystem::path& directory, std::uint64_t pid);
std::filesystem::path set_aside_path(const std::filesystem::path& directory, std::uint64_t pid, unsigned n);

// The program's file name, as the system spells it, plus ".old", beside it;
// "app.old" only where the path has no file name at all.
std::filesystem::path backup_path(const std::filesystem::path& executable);
std::filesystem::path numbered_backup_path(const std::filesystem::path& executable, unsigned n);
std::filesystem::path update_lock_path(const std::filesystem::path& executable);
std::filesystem::path feed_state_path(const std::filesystem::path& executable);

// The process whose staging, kept or set-aside file `name` (a file name) is,
// written as a process writes it: decimal, no leading zero; nullopt for any
// other name.
std::optional<std::uint64_t> leftover_owner(const std::filesystem::path& name);

// Whether `name` (a file name) is a numbered backup of `executable`.
bool is_numbered_backup(const std::filesystem::path& name, const std::filesystem::path& executable);

// ---- The folder ------------------------------------------------------------

// Refuses a folder that other users may write (others_may_write in
// platform/file_trust.h), sticky or not, before anything in it changes:
// anyone may take the lock's, the backup's or the staging file's name
// there first. Fails with "Refusing to update: the install folder <dir>
// is writable by other users". A folder that cannot be looked at passes:
// nothing can be made in it, and the first step that tries says why. A
// folder its group may write is not
// refused: the swap checks that the file it puts in place is the one it
// wrote. An empty `directory` (no folder) passes; the swap refuses it.
[[nodiscard]] Result<void> check_install_folder(const std::filesystem::path& directory);

// ---- The update lock and its install note ----------------------------------

// What the last update put in place, kept in the lock file: its version and
// the digest of the file, so that the note is believed only about that very
// file.
struct InstallNote {
  std::string version;
  std::string sha256;
};

// The failure of a wait for the update lock that a stop request ended.
inline constexpr std::string_view update_lock_wait_stopped = "The wait for the update lock was stopped";

// The wait ran out (aborted): "The update lock <path> is held by another
// process or task".
Error update_lock_held(const std::filesystem::path& executable);

// Held while one process updates an executable; released when destroyed, or
// by the system when the holding process ends, so a dead process never holds
// it. Its install note is read and written only under it.
class UpdateLock {
 public:
  UpdateLock(UpdateLock&&) noexcept = default;
  UpdateLock& operator=(UpdateLock&&) noexcept = default;

  // The note, when one can be believed: the lock file is a regular file
  // owned by the user running this process (or by root / the Administrators
  // group) and nobody else may write it, since anyone who can write the
  // folder may have made the file first; and it reads as a note.
  [[nodiscard]] std::optional<InstallNote> trusted_note() const;

  // Replaces the note. Refused when the file has gained a link since it was
  // locked (the note would reach another name's file), and for a version
  // with a line break. It reaches stable storage on the file system's own
  // schedule: it is written after the swap it describes, whose file carries
  // its own version record, and a note lost or cut short in a crash is
  // refused by whoever reads it (it names no file then), so a flush would
  // only lengthen every update.
  [[nodiscard]] Result<void> write_note(const InstallNote& note) const;

 private:
  friend Result<UpdateLock> take_update_lock(const FileServices&, const std::filesystem::path&,
                                             std::chrono::milliseconds, const std::stop_token&);
  UpdateLock(NativeFile file, std::filesystem::path program) : file_(std::move(file)), program_(std::move(program)) {}

  NativeFile file_;  // closing it releases the lock
  std::filesystem::path program_;
};

using LockResult = Result<UpdateLock>;

// Takes the update lock of `executable`, waiting up to `wait` while another
// process holds it; a zero wait tries once. The wait ends as cancelled
// (update_lock_wait_stopped) when `stop` is requested during it, as aborted
// (update_lock_held) when it runs out, with the system's code when the lock
// file cannot be opened ("cannot open the update lock <path>", the system's
// description as cause), and as failed_precondition when it is not fit to be
// locked (check_lock_file: "refusing the update lock <path>: <why>"); such a
// file is never written. A folder that others may write is refused first, before the
// lock file is made (check_install_folder). The lock file is owner-only (FileServices::open_lock_file)
// and the folder is never locked: nothing another user can open is held
// against them, or held by them against an update. A lock taken on a file
// that has meanwhile lost the lock's name (renamed away, replaced) excludes
// no one: the lock is taken again on the file now at the name.
[[nodiscard]] LockResult take_update_lock(const FileServices& files, const std::filesystem::path& executable,
                                          std::chrono::milliseconds wait, const std::stop_token& stop = {});

// ---- The feed state --------------------------------------------------------

// Which package installed a program, kept with the file it
// was asked about, so that the next run with the same file need not ask
// again (asking dpkg costs more than the rest of a run with nothing new).
// Sound because dpkg comes to own a path only by unpacking a file there: a
// new file (another inode, another change time), as an update's swap makes
// one too; a file removed is missing. So an answer holds exactly while the
// program's stamp, the path asked about and where it leads are the same.
struct PackageOwnerAnswer {
  std::filesystem::path path;          // the program, as asked about
  std::filesystem::path resolved;      // where it leads, every link resolved
  FileStamp stamp;                     // of that file
  std::optional<std::string> package;  // nullopt: no package installed it
  bool operator==(const PackageOwnerAnswer&) const = default;
};

// What the update agent keeps beside the program it runs from, so that a
// feed older than one this install accepted is refused (the rollback rule,
// update/feed.h) and the next fetch can be conditional.
struct FeedState {
  std::uint64_t sequence = 0;       // the last feed sequence this install accepted
  std::string etag, last_modified;  // what the last 200 answer gave, for the next conditional request
  // A 429 or 503 answer's Retry-After: the feed is not asked before then.
  std::optional<std::chrono::sys_seconds> not_before{};
  // The accepted feed's exact bytes (empty: none): a 304 says only that
  // they still hold, and an update they offer may still be pending.
  std::string feed{};
  // What dpkg last answered about the programs (keep_package_owner).
  std::vector<PackageOwnerAnswer> package_owners{};
};

// The most answers a state keeps, and the longest path and package name:
// more would only be a state that is not ours.
inline constexpr std::size_t max_package_owner_answers = 8;
inline constexpr std::size_t longest_kept_path = 4096;
inline constexpr std::size_t longest_package_name = 256;

// The answer `state` keeps for `path`, when it was given for the file
// `resolved` and `stamp` name now.
[[nodiscard]] const PackageOwnerAnswer* kept_package_owner(const FeedState& state, const std::filesystem::path& path,
                                                           const std::filesystem::path& resolved,
                                                           const FileStamp& stamp);

// Keeps `answer` in `state` in place of any earlier one for its path,
// the oldest dropped beyond max_package_owner_answers; one with a path or
// a package name too long to keep is not kept (the next run asks again).
void keep_package_owner(FeedState& state, PackageOwnerAnswer answer);

// The state kept at feed_state_path(program); nullopt only when there is
// no file there (no feed was accepted yet; a state made only for dpkg's
// answers has sequence 0, which refuses no feed either). It is believed only as the
// install note is: a regular file with one link, owned by the user running
// this process, that no one else may write. Anything else fails closed,
// since the sequence is what refuses a rollback, and the message says to
// remove the file (which the next accepted feed writes again):
//   "The update feed state <path> cannot be trusted (<why>); remove it",
//   "The update feed state <path> cannot be read; remove it" (the fault, or
//   what is wrong with its text, as cause: an empty or cut file included,
//   as a write cut short leaves it).
[[nodiscard]] Result<std::optional<FeedState>> read_feed_state(const FileServices& files,
                                                               const std::filesystem::path& program);

// Writes `state` whole at feed_state_path(program), owner-only
// (FileServices::open_lock_file), refusing a file that is not fit to be
// written as the lock's note is (check_lock_file). A field with a line break
// or a control character is refused: the text is one field a line.
[[nodiscard]] Result<void> write_feed_state(const FileServices& files, const std::filesystem::path& program,
                                            const FeedState& state);

// ---- Clean-up --------------------------------------------------------------

// Removes the staging, kept and set-aside files in `directory` of processes
// that have ended, or of this one: a swap killed half way leaves them (the
// staging file is as large as a release). Only regular files go; what
// cannot go at once (a running image on Windows, a file a scanner holds)
// stays for a later update, which this one does not wait for. Run once per
// update, under the update lock.
void remove_leftovers(const FileServices& files, const std::filesystem::path& directory);

// Removes the numbered backups of `executable` other than `kept`, once a
// newer backup exists, where the system makes them at all; one still held
// stays. Only regular files go.
void remove_numbered_backups(const FileServices& files, const std::filesystem::path& executable,
                             const std::filesystem::path& kept);

}  // namespace tarvolen
