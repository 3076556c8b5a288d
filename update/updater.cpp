#include <fmt/format.h>

#include "platform/file_services.h"
#include "platform/output.h"
#include "update/update.h"

namespace tarvolen {

std::string_view default_verifying_key_hex() { return TARVOLEN_UPDATE_VERIFYING_KEY_HEX; }

HttpClient make_http_client(std::chrono::milliseconds total_deadline) {
  // A positive deadline is always representable; a zero or negative one
  // cannot be set, and the client keeps the library's defaults.
  if (total_deadline.count() <= 0) return HttpClient{};
  return HttpClient{total_deadline};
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
                        offer.version_available, updater->current_version, offer.mandatory));
  updater->runtime().spawn(
      [updater, offer](std::stop_token stop) { run_update_task(updater, offer, std::move(stop)); });
}

void run_update_task(std::shared_ptr<Updater> updater, UpdateMetadata offer, std::stop_token stop) {
  if (!updater) return;
  const auto download_failed = [](std::string_view message) {
    print_err(fmt::format("[OTA UPDATER] Background download failed: {}\n", message));
  };

  updater->try_mark_attempted(offer.version_available);
  if (!is_newer_version(updater->current_version, offer.version_available)) {
    download_failed(fmt::format("Available version '{}' is not newer than current '{}'", offer.version_available,
                                updater->current_version));
    return;
  }
  if (!is_allowed_download_url(offer.download_url)) {
    download_failed(fmt::format("Insecure download URL rejected. OTA updates must be downloaded over HTTPS: {}",
                                offer.download_url));
    return;
  }
  print_out(fmt::format("[OTA UPDATER] Securely downloading update binary v{} from {}\n", offer.version_available,
                        offer.download_url));

  auto bytes = download_and_verify(*updater, offer, stop);
  if (!bytes) {
    // A wait ended by shutdown is not a failure worth a line.
    if (stop.stop_requested()) return;
    download_failed(bytes.error().message);
    return;
  }

  Result<void> swapped;
  {
    // Every task of this process writes the same staging file.
    std::lock_guard lock(updater->swap_mutex());
    // Downloads end in any order: one that finishes after a newer release
    // went in would otherwise downgrade the program.
    const std::optional<std::string>& in_place = updater->swapped_version();
    if (in_place && !is_newer_version(*in_place, offer.version_available)) {
      swapped = fail(fmt::format("A newer version (v{}) is already in place", *in_place));
    } else {
      swapped = apply_update(updater->file_services(), std::move(*bytes), offer.sha256);
      if (swapped) updater->record_swapped_version(offer.version_available);
    }
  }
  if (!swapped) print_err(fmt::format("[OTA UPDATER] Failed to apply binary swap: {}\n", swapped.error().message));
}

}  // namespace tarvolen
