// The binary swap: a verified release goes in place of the executable,
// with a backup and rollback (names: update/install_dir.h), and the hold on
// the install folder that one swap takes. Internal to the update component
// (Updater's steps: update_task.h) and its tests.
//
// Tests: tests/update/swap_test.cpp, install_dir_posix_test.cpp (the
// shared-machine cases), installed_version_test.cpp (the lock's wait).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/file_services.h"
#include "update/download.h"
#include "update/install_dir.h"

namespace tarvolen {

// The longest a swap waits for another update of the same executable (in
// this process or another) to finish before it gives up. Each file call of a
// swap may in addition wait up to held_file_retry_bound (3 s,
// platform/file_services.h) for a file that another process holds open for
// a moment (Windows only). Neither wait ever holds up shutdown beyond these
// bounds: the swap has no other waits.
inline constexpr std::chrono::seconds update_lock_wait{30};

// This process's hold on the install folder for one swap: the swap mutex
// that the tasks of this process share and the update lock that processes
// share, held together, and the executable's path. Released when destroyed.
struct SwapSession {
  std::unique_lock<std::mutex> in_process;
  UpdateLock lock;
  std::filesystem::path executable;
};

// Compares the bytes' digest with `expected_sha256` as given (not trimmed:
// digest_text_matches), then writes the bytes
// beside the running executable, keeps the previous file as its backup and
// moves the new one into place, rolling back when the final rename fails
// (names: update/install_dir.h). The new file gets the previous one's access
// (FileServices::copy_access), less set-id bits. After a swap, backups that
// took a numbered name and are no longer held go too. Leftovers of other
// swaps are the caller's (remove_leftovers, once per update). Prints the
// success line. This form computes the digest of the bytes.
[[nodiscard]] Result<void> apply_update(const FileServices& files, std::span<const std::uint8_t> bytes,
                                        std::string expected_sha256);

// The same with the digest the download computed, which the swap compares
// instead of hashing the bytes a second time.
[[nodiscard]] Result<void> apply_update(const FileServices& files, const VerifiedRelease& release,
                                        std::string expected_sha256);

// The same for the program at `program` instead of the running executable
// (UpdateOptions::program; empty: the running executable): its folder and
// file name give the staging, backup and leftover names, and the success
// line names it.
[[nodiscard]] Result<void> apply_update(const FileServices& files, const VerifiedRelease& release,
                                        std::string expected_sha256, const std::filesystem::path& program);

}  // namespace tarvolen
