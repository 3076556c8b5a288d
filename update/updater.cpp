#include <fmt/format.h>

#include "platform/file_services.h"
#include "platform/output.h"
#include "update/crypto_functions.h"
#include "update/release_rules.h"
#include "update/update.h"
#include "update/verify.h"

namespace tarvolen {

std::string_view default_verifying_key_hex() { return TARVOLEN_UPDATE_VERIFYING_KEY_HEX; }

HttpClient make_http_client(std::chrono::milliseconds total_deadline) {
  // A positive deadline is always representable; a zero or negative one
  // cannot be set, and the client keeps the library's defaults.
  if (total_deadline.count() <= 0) return HttpClient{};
  HttpClient client;
  client.total_deadline = total_deadline;
  return client;
}

Updater::Updater(Runtime& runtime, std::string verifying_key_hex, HttpClient client)
    : Updater(runtime, std::move(verifying_key_hex), std::move(client), real_file_services()) {}

Updater::Updater(Runtime& runtime, std::string verifying_key_hex, HttpClient client, const FileServices& files)
    : runtime_(runtime), verifying_key_hex_(std::move(verifying_key_hex)), client_(std::move(client)), files_(files) {}

bool Updater::try_mark_attempted(const std::string& version) {
  std::lock_guard lock(attempted_mutex_);
  return attempted_versions_.insert(version).second;
}

bool Updater::was_attempted(const std::string& version) const {
  std::lock_guard lock(attempted_mutex_);
  return attempted_versions_.contains(version);
}

void offer_update(const std::shared_ptr<Updater>& updater, const UpdateMetadata& offer) {
  if (!updater) return;
  if (!is_newer_version(updater->current_version, offer.version_available)) return;
  // One test-and-insert under the set's lock: a version is taken up once.
  if (!updater->try_mark_attempted(offer.version_available)) return;
  print_out(fmt::format("[OTA UPDATER] New version available: v{} (Current: v{}) | Mandatory: {}\n",
                        escape_controls(shown_text(offer.version_available)), updater->current_version,
                        offer.mandatory));
  auto started = updater->runtime().spawn(
      [updater, offer](std::stop_token stop) { run_update_task(updater, offer, std::move(stop)); });
  // The offer was announced: its end must be told too.
  if (!started) {
    print_err(fmt::format("[OTA UPDATER] Background download failed: {}\n", escape_controls(started.error().message)));
  }
}

namespace {

// The digest text of the file at `path`, read through `files` a piece at a
// time: it may be as large as a release.
Result<std::string> digest_of_file(const FileServices& files, const std::filesystem::path& path) {
  auto file = files.open_reader(path);
  if (!file) return std::unexpected(std::move(file.error()));
  Sha256Stream sha256(crypto_library());
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::uint64_t at = 0; at < (*file)->size();) {
    const std::span<std::uint8_t> piece(
        chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), (*file)->size() - at)));
    if (auto read = (*file)->read_at(at, piece); !read) return std::unexpected(std::move(read.error()));
    sha256.update(piece);
    at += piece.size();
  }
  return sha256.finish();
}

}  // namespace

Result<std::string> Updater::version_in_place(const std::filesystem::path& executable, const UpdateLock& lock) const {
  // The version record of the file at the program's name, signed when that
  // release was made, so a genuine older release replayed now is a
  // downgrade. A record that cannot be read refuses the swap.
  auto recorded = read_version_in_place(files_, executable);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (*recorded) return std::move(**recorded);
  // Only a file without a record leaves the question to the lock's install
  // note, and the note counts only from a lock file that no one else can
  // have written, and only while the executable is still the file it
  // describes (a copy put there by hand since then makes it stale).
  if (const std::optional<InstallNote> note = lock.trusted_note()) {
    auto digest = digest_of_file(files_, executable);
    if (!digest) {
      std::string message =
          fmt::format("Cannot read the program in place {}: {}", display_path(executable), digest.error().message);
      return fail(std::move(message), std::move(digest.error()));
    }
    if (digest_text_matches(note->sha256, *digest)) return note->version;
  }
  return fail(
      fmt::format("The program in place {} carries no version record, and no trusted install note "
                  "names it: a downgrade cannot be ruled out",
                  display_path(executable)));
}

Updater::DownloadSlot::~DownloadSlot() {
  if (updater_ == nullptr) return;
  {
    std::lock_guard lock(updater_->download_mutex_);
    updater_->downloading_ = false;
  }
  updater_->download_done_.notify_one();
}

std::optional<Updater::DownloadSlot> Updater::wait_for_download_slot(const std::stop_token& stop) {
  std::unique_lock lock(download_mutex_);
  // Looked at in short steps rather than woken by a stop callback, whose
  // deregistration can hang under wine; a shutdown is seen within a step.
  while (downloading_) {
    if (stop.stop_requested()) return std::nullopt;
    download_done_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (stop.stop_requested()) return std::nullopt;
  downloading_ = true;
  return DownloadSlot(*this);
}

std::expected<SwapSession, LockFailure> Updater::lock_for_swap(std::chrono::milliseconds wait,
                                                               const std::stop_token& stop) {
  Result<std::filesystem::path> executable = files_.current_executable();
  if (!executable) {
    return std::unexpected(LockFailure{LockWaitEnd::failed,
                                       Error("Failed to resolve current running executable path", executable.error())});
  }
  // Every task of this process writes the same staging file.
  std::unique_lock in_process(swap_mutex_, std::defer_lock);
  if (wait.count() > 0) {
    in_process.lock();
  } else if (!in_process.try_lock()) {
    return std::unexpected(update_lock_held(*executable));
  }
  LockResult lock = take_update_lock(files_, *executable, wait, stop);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return SwapSession{std::move(in_process), std::move(*lock), std::move(*executable)};
}

void Updater::clean_install_dir(const SwapSession& session) const {
  // A root or a bare relative name has no folder to clean (apply_update
  // reports it).
  const std::filesystem::path directory = install_directory(session.executable);
  if (!directory.empty()) remove_leftovers(files_, directory);
}

Result<void> Updater::swap_in(const SwapSession& session, const std::string& version, const VerifiedRelease& release,
                              const std::string& expected_sha256) {
  // The last of the release's rules (update/release_rules.h).
  const Result<std::string> in_place = version_in_place(session.executable, session.lock);
  if (!in_place) return std::unexpected(in_place.error());
  if (auto newer = check_newer_than_in_place(version, *in_place); !newer) return newer;
  const std::span<const std::uint8_t> bytes(release.bytes.data(), release.bytes.size());
  if (auto same = check_same_program_in_place(files_, session.executable, bytes); !same) return same;

  if (auto swapped = apply_update(files_, release, expected_sha256); !swapped) return swapped;
  // The new file is in place either way; a note that cannot be written
  // (a version text that would break its lines included) leaves other
  // processes to what they know themselves.
  (void)session.lock.write_note({version, release.sha256});
  return {};
}

Result<void> Updater::swap_in(const std::string& version, const VerifiedRelease& release,
                              const std::string& expected_sha256, const std::stop_token& stop) {
  auto session = lock_for_swap(lock_wait, stop);
  if (!session) return std::unexpected(std::move(session.error().error));
  clean_install_dir(*session);
  return swap_in(*session, version, release, expected_sha256);
}

void run_update_task(std::shared_ptr<Updater> updater, UpdateMetadata offer, std::stop_token stop) {
  if (!updater) return;
  const auto download_failed = [](std::string_view message) {
    // Messages quote the offer and the server unescaped: escaped here, once,
    // one message stays one line.
    print_err(fmt::format("[OTA UPDATER] Background download failed: {}\n", escape_controls(message)));
  };

  updater->try_mark_attempted(offer.version_available);
  if (!is_newer_version(updater->current_version, offer.version_available)) {
    download_failed(fmt::format("Available version '{}' is not newer than current '{}'",
                                shown_text(offer.version_available), updater->current_version));
    return;
  }
  if (!is_allowed_download_url(offer.download_url)) {
    download_failed(fmt::format("Insecure download URL rejected. OTA updates must be downloaded over HTTPS: {}",
                                shown_url(offer.download_url)));
    return;
  }
  // One body in memory at a time: this task waits for the one before it
  // to end (a shutdown ends the wait silently).
  const std::optional<Updater::DownloadSlot> downloading = updater->wait_for_download_slot(stop);
  if (!downloading) return;
  print_out(fmt::format("[OTA UPDATER] Securely downloading update binary v{} from {}\n",
                        escape_controls(shown_text(offer.version_available)),
                        escape_controls(shown_url(offer.download_url))));

  auto release = download_and_verify(*updater, offer, stop);
  if (!release) {
    // A wait ended by shutdown is not a failure worth a line.
    if (stop.stop_requested()) return;
    download_failed(release.error().message);
    // What ended processes left goes now too, if nobody holds the lock: a
    // failed download does not wait for another update to finish.
    if (auto session = updater->lock_for_swap(std::chrono::milliseconds(0))) updater->clean_install_dir(*session);
    return;
  }

  // The release carries the digest its download computed; the swap compares
  // it with the offer's text as given.
  const auto swap_failed = [](std::string_view message) {
    print_err(fmt::format("[OTA UPDATER] Failed to apply binary swap: {}\n", escape_controls(message)));
  };
  auto session = updater->lock_for_swap(updater->lock_wait, stop);
  if (!session) {
    // Shutdown ended the wait for the update lock: nothing was touched.
    if (session.error().end != LockWaitEnd::stopped) swap_failed(session.error().error.message);
    return;
  }
  updater->clean_install_dir(*session);
  const Result<void> swapped = updater->swap_in(*session, offer.version_available, *release, offer.sha256);
  if (!swapped) swap_failed(swapped.error().message);
}

}  // namespace tarvolen
