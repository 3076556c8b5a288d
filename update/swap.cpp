// The binary swap: the verified bytes go to a staging file beside the
// running executable, the previous file is kept as "<name>.old", and the
// staging file is renamed over the executable's name.
//
// Every step is a blocking call with no wait on the network, so a runtime
// shutdown never cuts a swap in half. The caller (swap_in, update_task.h) holds the
// executable's update lock: tasks and processes share the staging name.

#include "update/swap.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_services.h"
#include "platform/file_trust.h"
#include "platform/output.h"
#include "platform/utf8.h"
#include "update/download.h"
#include "update/install_dir.h"
#include "update/update.h"
#include "update/verify.h"

namespace tarvolen {

namespace fs = std::filesystem;

namespace {

// Removes `path` only while it names the file `ours`: a file that another
// writer of the folder put at the name is not ours to delete.
void remove_if_ours(const FileServices& files, const fs::path& path, const FileIdentity& ours) {
  const auto named = file_identity(path);
  if (named && *named == ours) (void)files.remove_file(path);
}

// Writes the staging file, complete and on disk with the executable's
// access (FileServices::copy_access), before any name changes, and returns
// its identity; a failure removes it again: it is as large as a release.
Result<FileIdentity> stage(const FileServices& files, const fs::path& staging, const fs::path& executable,
                           std::span<const std::uint8_t> bytes) {
  auto written = files.write_file(staging, bytes);
  if (!written) {
    (void)files.remove_file(staging);
    return fail("Failed to write new binary to staging path", written.error());
  }
  if (auto copied = files.copy_access(executable, staging, *written); !copied) {
    remove_if_ours(files, staging, *written);
    return fail("Failed to write new binary to staging path",
                Error("cannot give the staging file the access of the running executable", copied.error()));
  }
  return *written;
}

// Where a rename can give a running program's name to another file
// (POSIX), the executable goes on naming the same whole file throughout: the
// backup is a hard link (or a copy where links are impossible) under a
// temporary name, and an earlier backup stays whole at its name until
// settle_backup replaces it. A program with set-id bits is always copied:
// its backup loses them (copy_access), while a link would keep an old,
// perhaps vulnerable, privileged program runnable beside the new one. A
// copy is owner-only until it is complete.
Result<fs::path> keep_by_link(const FileServices& files, const fs::path& executable, const fs::path& directory) {
  const fs::path kept = kept_backup_path(directory, files.process_id());
  (void)files.remove_leftover(kept);  // left by a killed earlier attempt of this pid
  if (!files.has_set_id(executable) && files.link_file(executable, kept)) return kept;
  auto copied = files.copy_file(executable, kept);
  if (!copied) {
    (void)files.remove_file(kept);
    return std::unexpected(std::move(copied.error()));
  }
  if (auto given = files.copy_access(executable, kept, *copied); !given) {
    remove_if_ours(files, kept, *copied);
    return std::unexpected(std::move(given.error()));
  }
  return kept;
}

// Moves an earlier backup that cannot be deleted to the first free
// set-aside name; false when it stays (held open: it could go to no other
// name either) or no name of the hundred is free.
bool set_aside(const FileServices& files, const fs::path& backup, const fs::path& directory) {
  for (unsigned n = 1; n <= 100; ++n) {
    const fs::path aside = set_aside_path(directory, files.process_id(), n);
    if (files.kind_of(aside) == FileKind::missing) return files.rename_new(backup, aside).has_value();
  }
  return false;
}

// The first free numbered backup name, for a backup beside one that stays;
// nullopt past a hundred.
std::optional<fs::path> free_numbered_backup(const FileServices& files, const fs::path& executable) {
  for (unsigned n = 1; n <= 100; ++n) {
    fs::path numbered = numbered_backup_path(executable, n);
    if (files.kind_of(numbered) == FileKind::missing) return numbered;
  }
  return std::nullopt;
}

// Elsewhere (Windows) there is no single call that gives a running image's
// name to another file, so the executable itself moves to the backup name:
// its own name then names no file until the staging file follows, the
// shortest gap there is. An earlier backup that cannot be deleted (the image
// of a running process, such as this one after its first update) is set
// aside first; one that can be neither deleted nor renamed (held open by
// another process) stays, and the new backup takes the first free numbered
// name beside it. A link planted at a backup name is replaced as a name,
// never followed.
Result<fs::path> keep_by_rename(const FileServices& files, const fs::path& executable, const fs::path& backup,
                                const fs::path& directory) {
  const bool backup_name_free = files.kind_of(backup) == FileKind::missing || files.remove_file(backup).has_value() ||
                                set_aside(files, backup, directory);
  // Past a hundred held backups the backup's name stands, and the rename
  // reports what is in the way.
  const fs::path target = backup_name_free ? backup : free_numbered_backup(files, executable).value_or(backup);
  if (auto moved = files.rename_replace(executable, target); !moved) return std::unexpected(std::move(moved.error()));
  return target;
}

// Keeps the file at `executable` as its backup and returns the name the
// backup has for now (keep_by_link, keep_by_rename).
Result<fs::path> keep_backup(const FileServices& files, const fs::path& executable, const fs::path& backup,
                             const fs::path& directory) {
  // A folder at the backup name could never take the file: said now, before
  // anything moves.
  const FileKind at_backup = files.kind_of(backup);
  if (at_backup == FileKind::directory) return fail("a folder has the backup's name");
  // Another user's file there is never taken for, or replaced by, the
  // backup: whoever restores the backup would run it.
  if (at_backup != FileKind::missing && !owned_by_this_user(backup, executable)) {
    return fail(display_path(backup) + " belongs to another user");
  }
  if (files.renames_over_running_programs()) return keep_by_link(files, executable, directory);
  return keep_by_rename(files, executable, backup, directory);
}

// Gives the kept backup its final name `backup` where it does not have it
// yet, and returns that name.
Result<fs::path> settle_backup(const FileServices& files, const fs::path& kept, const fs::path& backup) {
  if (kept == backup || !files.renames_over_running_programs()) return kept;
  // A rename between two links of one file does nothing and succeeds,
  // which would leave the temporary name behind.
  const auto kept_id = file_identity(kept);
  const auto backup_id = file_identity(backup);
  if (kept_id && backup_id && *kept_id == *backup_id) {
    if (auto removed = files.remove_file(kept); !removed) return std::unexpected(std::move(removed.error()));
    return backup;
  }
  if (auto moved = files.rename_replace(kept, backup); !moved) return std::unexpected(std::move(moved.error()));
  return backup;
}

// Undoes keep_backup when the new file could not be moved in: afterwards
// `executable` names the previous file, `kept` is gone, and an earlier
// backup not yet replaced (POSIX) is still there.
Result<void> restore_backup(const FileServices& files, const fs::path& kept, const fs::path& executable) {
  // A link or copy never took the file away from its name.
  if (files.renames_over_running_programs()) return files.remove_file(kept);
  return files.rename_replace(kept, executable);
}

// Keeps the executable as its backup and renames the staging file over its
// name, rolling back when that rename fails. A failure removes the staging
// file, except when the rollback fails too: then no name may be left empty
// of a program, so both files stay and the message names them. Succeeds
// only when the file now at the program's name is `staged`, the one
// written and checked.
Result<void> replace(const FileServices& files, const fs::path& staging, const FileIdentity& staged,
                     const fs::path& executable, const fs::path& directory) {
  const fs::path backup = backup_path(executable);
  auto kept = keep_backup(files, executable, backup, directory);
  if (!kept) {
    remove_if_ours(files, staging, staged);
    return fail("Failed to rename currently running executable to .old", kept.error());
  }
  if (auto moved = files.rename_replace(staging, executable); !moved) {
    if (auto restored = restore_backup(files, *kept, executable); !restored) {
      return fail(fmt::format("Failed to swap new binary into place and to roll back: {}. The previous program is "
                              "{} and the new one is {}",
                              moved.error().message, display_path(*kept), display_path(staging)),
                  moved.error());
    }
    remove_if_ours(files, staging, staged);
    return fail(fmt::format("Failed to swap new binary into place, rolled back: {}", moved.error().message),
                moved.error());
  }
  // The new file is in place either way: a backup that keeps its temporary
  // name goes as a leftover later, the earlier backup staying meanwhile.
  auto settled = settle_backup(files, *kept, backup);
  // Only the file this update wrote and checked counts as updated: in a
  // folder that others may write (its group), someone may have put another
  // at the staging name after it was checked.
  const auto in_place = file_identity(executable);
  if (!in_place || !(*in_place == staged)) {
    return fail(
        fmt::format("Failed to swap new binary into place: the folder changed under it: {} is not the file "
                    "this update wrote. The previous program is {}",
                    display_path(executable), display_path(settled ? *settled : *kept)));
  }
  if (settled) remove_numbered_backups(files, executable, *settled);
  return {};
}

// apply_update with `computed`, the digest text of exactly `bytes`.
Result<void> swap_digested(const FileServices& files, std::span<const std::uint8_t> bytes,
                           const std::string& expected_sha256, const std::string& computed, const fs::path& program) {
  // The expected text as the offer gives it, untrimmed (digest_text_matches).
  if (!digest_text_matches(expected_sha256, computed)) {
    return fail(fmt::format("Binary swap aborted: SHA-256 digest mismatch. Expected: {}, Got: {}",
                            shown_text(expected_sha256), computed));
  }

  // The program the caller names (swap_in: its session's, resolved
  // there), else the running one.
  Result<fs::path> executable = program_to_update(files, program);
  if (!executable) return std::unexpected(std::move(executable.error()));
  const fs::path directory = install_directory(*executable);
  if (directory.empty()) return fail("Cannot determine parent directory of current executable");

  // Before anything in the folder changes.
  if (auto folder = check_install_folder(directory); !folder) return folder;

  const fs::path staging = staging_path(directory, files.process_id());
  auto staged = stage(files, staging, *executable, bytes);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (auto replaced = replace(files, staging, *staged, *executable, directory); !replaced) return replaced;

  // The new file is in place either way; a directory that cannot be synced
  // only leaves the renames to the file system's own schedule.
  (void)files.sync_directory(directory);

  // A folder's name may hold anything a file name may: escaped, it stays on
  // its line.
  print_out(fmt::format("[OTA UPDATER] Atomic binary swap successful. Updated binary in place: {}\n",
                        escape_controls(display_path(*executable))));
  return {};
}

}  // namespace

Result<void> apply_update(const FileServices& files, std::span<const std::uint8_t> bytes, std::string expected_sha256) {
  return swap_digested(files, bytes, expected_sha256, sha256_hex(bytes), {});
}

Result<void> apply_update(const FileServices& files, const VerifiedRelease& release, std::string expected_sha256) {
  return apply_update(files, release, std::move(expected_sha256), {});
}

Result<void> apply_update(const FileServices& files, const VerifiedRelease& release, std::string expected_sha256,
                          const fs::path& program) {
  // Hashing 150 MiB again would only repeat what the download computed.
  return swap_digested(files, release.bytes, expected_sha256, release.sha256, program);
}

}  // namespace tarvolen
