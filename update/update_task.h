// The update task and the steps it takes through one Updater: the offer's
// gates, one download at a time, the swap under the update lock. Internal to
// the update component and its tests; programs use update.h.
//
// Tests: tests/update/updater_test.cpp, installed_version_test.cpp (the
// download slot, the lock's wait, rule 4 under the lock),
// release_rules_test.cpp (the rules the swap applies), end_to_end_test.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/file_services.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/install_dir.h"
#include "update/swap.h"
#include "update/update.h"

namespace tarvolen {

// What the tasks of one Updater share.
struct Updater::State {
  State(HttpClient client_settings, const FileServices& file_services)
      : client(std::move(client_settings)), files(file_services) {}

  HttpClient client;
  const FileServices& files;
  // How long a swap waits for another update of the executable, in this
  // process or another, to finish (update_lock_wait unless a test shortens it).
  std::chrono::milliseconds lock_wait = update_lock_wait;

  std::mutex attempted_mutex;
  std::set<std::pair<std::filesystem::path, std::string>> attempted_versions;  // (program, version)
  std::mutex swap_mutex;                                                       // one swap of this process at a time
  std::mutex download_mutex;
  std::condition_variable download_done;
  bool downloading = false;  // guarded by download_mutex
};

// Adds `version` to the attempted set of `updater`; false when it was there already.
// The set is kept per program: an empty `program` is the running
// executable (offer_update's), any other path the program start_update
// was given. So one version may update two programs, each once.
[[nodiscard]] bool try_mark_attempted(Updater& updater, const std::filesystem::path& program,
                                      const std::string& version);

// One download in memory at a time: a task waits here before its request
// and holds the returned slot until its buffer is gone (after the swap),
// so the process holds at most one body, however many offers arrive.
// Tasks go in the order they arrive. nullopt when `stop` ends the wait.
class DownloadSlot {
 public:
  explicit DownloadSlot(Updater::State& state) : state_(&state) {}
  DownloadSlot(DownloadSlot&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  DownloadSlot& operator=(DownloadSlot&&) = delete;
  ~DownloadSlot();

 private:
  Updater::State* state_;
};
[[nodiscard]] std::optional<DownloadSlot> wait_for_download_slot(Updater& updater, const std::stop_token& stop);

// Takes this process's swap mutex and the executable's update lock
// (take_update_lock), waiting up to `wait`; a zero wait takes them only
// when both are free at once (aborted otherwise: update_lock_held). A path of the
// executable that cannot be resolved fails with "Failed to resolve
// current running executable path".
// The session's executable is `program` (UpdateOptions::program); an empty
// one is the running executable (program_to_update).
[[nodiscard]] Result<SwapSession> lock_for_swap(Updater& updater, const std::filesystem::path& program,
                                                std::chrono::milliseconds wait, const std::stop_token& stop = {});

// The clean-up of one update, under its session: removes what swaps of
// ended processes left beside the executable (remove_leftovers). Every
// task that gets as far as a download runs it once, whatever it does next.
void clean_install_dir(const Updater& updater, const SwapSession& session);

// Puts a verified release of `version` in place with apply_update during
// `session`, one update of the executable at a time across processes and
// tasks. Under the lock it applies the release's last rule
// (update/release_rules.h): `version` must order newer than what is in
// place (version_in_place, update/release_rules.h), else the files are left alone and it fails
// with "A newer version (v<that version>) is already in place": downloads
// end in any order, and one that finishes late must not put an older
// release over a newer one. What cannot be read refuses the swap. After a
// swap the lock's install note names `version` and the new file's digest.
// The release's own digest is the one its download computed (apply_update).
// A failure's code says which outcome it is (update_status_of): not_newer
// for the version in place, refused when it cannot be decided or the
// digest text differs, failed for the swap's file steps.
// `previous_version` (when given) gets the version in place once it is
// read.
[[nodiscard]] Result<void> swap_in(Updater& updater, const SwapSession& session, const std::string& version,
                                   const VerifiedRelease& release, const std::string& expected_sha256,
                                   std::optional<std::string>* previous_version = nullptr);

// The same as a whole update: lock_for_swap of the running executable with State::lock_wait,
// clean_install_dir, then the swap. A wait that does not end in the lock
// fails with its message (update_lock_held, update_lock_wait_stopped, or
// why the lock was refused).
[[nodiscard]] Result<void> swap_in(Updater& updater, const std::string& version, const VerifiedRelease& release,
                                   const std::string& expected_sha256, const std::stop_token& stop = {});

// The background task: version and URL gates, download_and_verify,
// apply_update, and the closing line. Returns silently when `stop` ends a wait.
// Downloads go one at a time (wait_for_download_slot), and so do
// swaps (lock_for_swap). Every task that gets as far as a download
// takes the update lock afterwards, briefly and only when it is free if the
// download failed, to clean up what ended processes left
// (clean_install_dir).
void run_update_task(std::shared_ptr<Updater> updater, UpdateMetadata offer, std::stop_token stop);

}  // namespace tarvolen
