#include "platform/file_services.h"
#include "update.h"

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

// TODO(update task): offer_update / run_update_task land with the intake work.
void offer_update(const std::shared_ptr<Updater>&, const UpdateMetadata&) {}
void run_update_task(std::shared_ptr<Updater>, UpdateMetadata, std::stop_token) {}

}  // namespace tarvolen
