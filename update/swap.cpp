// The binary swap: the verified bytes go to a staging file beside the
// running executable, the previous file is kept as "<name>.old", and the
// staging file is renamed over the executable's name.
//
// Every step is a blocking call with no wait on the network, so a runtime
// shutdown never cuts a swap in half. The caller (Updater::swap_in) holds the
// executable's update lock: tasks and processes share the staging name.

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_services.h"
#include "platform/output.h"
#include "platform/utf8.h"
#include "update/update.h"

namespace tarvolen {

namespace fs = std::filesystem;

namespace {

// The process id in the name of a swap's temporary file
// (".update_new_<pid>.tmp", ".update_old_<pid>.tmp",
// ".update_old_<pid>_<n>.tmp"), written as a process writes it: decimal, no
// leading zero.
std::optional<std::uint64_t> temporary_file_owner(std::string_view name) {
  if (!name.starts_with(".update_new_") && !name.starts_with(".update_old_")) return std::nullopt;
  if (name.size() <= 16 || !name.ends_with(".tmp")) return std::nullopt;
  name = name.substr(12, name.size() - 16);
  const std::string_view pid = name.substr(0, name.find('_'));
  if (pid.size() < name.size()) {
    const std::string_view count = name.substr(pid.size() + 1);
    if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (error != std::errc() || end != pid.data() + pid.size() || pid.front() == '0') return std::nullopt;
  return value;
}

}  // namespace

// A swap killed half way leaves its temporary files (the staging file is as
// large as a release) under names no later process reuses. Those of
// processes that have ended go now; our own are ours to replace. Anything
// that cannot be removed at once (a running image on Windows, a file a
// scanner holds) waits for a later swap: this one does not wait for it.
void remove_leftovers(const FileServices& files, const fs::path& directory) {
  const Result<std::vector<fs::path>> names = files.list_directory(directory);
  if (!names) return;
  const std::uint64_t self = files.process_id();
  for (const fs::path& name : *names) {
    const std::optional<std::string> text = path_to_utf8(name);
    const std::optional<std::uint64_t> owner = text ? temporary_file_owner(*text) : std::nullopt;
    if (owner && (*owner == self || !files.process_running(*owner))) (void)files.remove_leftover(directory / name);
  }
}

namespace {

// Backups that took a numbered name "<name>.<n>.old" because the backup
// name was held (Windows) are stale once a newer backup exists: each goes
// once nothing holds it any more. `kept` is the newest, and stays.
void remove_numbered_backups(const FileServices& files, const fs::path& directory, const fs::path& backup,
                             const fs::path& kept) {
  const std::optional<std::string> backup_name = path_to_utf8(backup.filename());
  const Result<std::vector<fs::path>> names = files.list_directory(directory);
  if (!backup_name || !names) return;
  // "<name>." before the number, ".old" after it.
  const std::string_view stem = std::string_view(*backup_name).substr(0, backup_name->size() - 3);
  for (const fs::path& name : *names) {
    const std::optional<std::string> text = path_to_utf8(name);
    if (!text || directory / name == kept || !text->starts_with(stem) || !text->ends_with(".old")) continue;
    const std::string_view number = std::string_view(*text).substr(stem.size(), text->size() - stem.size() - 4);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) continue;
    (void)files.remove_leftover(directory / name);
  }
}

// "<name>.old" in `directory`, or "app.old" when the executable's name is
// missing or not valid Unicode.
fs::path backup_path(const fs::path& directory, const fs::path& executable) {
  const std::optional<std::string> name = path_to_utf8(executable.filename());
  const bool usable = name && !name->empty();
  return sibling_path(directory / (usable ? executable.filename() : fs::path("app")), "", ".old");
}

// Writes the staging file, complete and on disk with the executable's
// permission bits, before any name changes; a failure removes it again: it
// is as large as a release.
Result<void> stage(const FileServices& files, const fs::path& staging, const fs::path& executable,
                   std::span<const std::uint8_t> bytes) {
  if (auto written = files.write_file(staging, bytes); !written) {
    (void)files.remove_file(staging);
    return fail("Failed to write new binary to staging path", written.error());
  }
  if (auto copied = files.copy_permissions(executable, staging); !copied) {
    (void)files.remove_file(staging);
    return fail("Failed to write new binary to staging path",
                Error("cannot give the staging file the permission bits of the running executable", copied.error()));
  }
  return {};
}

// Keeps the executable as its backup and renames the staging file over its
// name, rolling back when that rename fails. A failure removes the staging
// file, except when the rollback fails too: then no name may be left empty
// of a program, so both files stay and the message names them.
Result<void> replace(const FileServices& files, const fs::path& staging, const fs::path& executable,
                     const fs::path& directory) {
  const fs::path backup = backup_path(directory, executable);
  auto kept = files.keep_backup(executable, backup);
  if (!kept) {
    (void)files.remove_file(staging);
    return fail("Failed to rename currently running executable to .old", kept.error());
  }
  if (auto moved = files.rename_replace(staging, executable); !moved) {
    if (auto restored = files.restore_backup(*kept, executable); !restored) {
      return fail(fmt::format("Failed to swap new binary into place and to roll back: {}. The previous program is "
                              "{} and the new one is {}",
                              moved.error().message, display_path(*kept), display_path(staging)),
                  moved.error());
    }
    (void)files.remove_file(staging);
    return fail(fmt::format("Failed to swap new binary into place, rolled back: {}", moved.error().message),
                moved.error());
  }
  // The new file is in place either way: a backup that keeps its temporary
  // name goes as a leftover later, the earlier backup staying meanwhile.
  if (auto settled = files.settle_backup(*kept, backup); settled) {
    remove_numbered_backups(files, directory, backup, *settled);
  }
  return {};
}

// apply_update with `computed`, the digest text of exactly `bytes`.
Result<void> swap_digested(const FileServices& files, std::span<const std::uint8_t> bytes,
                           const std::string& expected_sha256, const std::string& computed) {
  // The expected text is compared as the offer gives it: a digest that only
  // matches once trimmed stops here.
  if (!digest_text_matches(expected_sha256, computed)) {
    return fail(fmt::format("Binary swap aborted: SHA-256 digest mismatch. Expected: {}, Got: {}",
                            shown_text(expected_sha256), computed));
  }

  Result<fs::path> executable = files.current_executable();
  if (!executable) return fail("Failed to resolve current running executable path", executable.error());
  // A root or a bare relative name gives no directory to stage in.
  const fs::path directory = executable->has_relative_path() ? executable->parent_path() : fs::path();
  if (directory.empty()) return fail("Cannot determine parent directory of current executable");

  remove_leftovers(files, directory);
  const fs::path staging = directory / fmt::format(".update_new_{}.tmp", files.process_id());
  if (auto staged = stage(files, staging, *executable, bytes); !staged) return staged;
  if (auto replaced = replace(files, staging, *executable, directory); !replaced) return replaced;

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
  return swap_digested(files, bytes, expected_sha256, sha256_hex(bytes));
}

Result<void> apply_update(const FileServices& files, const VerifiedRelease& release, std::string expected_sha256) {
  // Hashing 150 MiB again would only repeat what the download computed.
  return swap_digested(files, release.bytes, expected_sha256, release.sha256);
}

}  // namespace tarvolen
