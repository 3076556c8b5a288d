#include <fmt/format.h>

#include "platform/file_services.h"
#include "platform/output.h"
#include "platform/runtime.h"
#include "platform/utf8.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/install_dir.h"
#include "update/release_rules.h"
#include "update/swap.h"
#include "update/update.h"
#include "update/update_task.h"
#include "update/url.h"
#include "update/verify.h"
#include "update/version.h"

namespace tarvolen {

std::string_view default_verifying_key_hex() { return TARVOLEN_UPDATE_VERIFYING_KEY_HEX; }

Updater::Updater(Runtime& runtime, std::string verifying_key_hex)
    : Updater(runtime, std::move(verifying_key_hex), make_http_client(), real_file_services()) {}

Updater::Updater(Runtime& runtime, std::string verifying_key_hex, const HttpClient& client)
    : Updater(runtime, std::move(verifying_key_hex), client, real_file_services()) {}

Updater::Updater(Runtime& runtime, std::string verifying_key_hex, const HttpClient& client, const FileServices& files)
    : current_version(TARVOLEN_UPDATE_GATE_VERSION),
      runtime_(runtime),
      verifying_key_hex_(std::move(verifying_key_hex)),
      state_(std::make_unique<State>(client, files)) {}

Updater::~Updater() = default;

const HttpClient& Updater::http_client() const { return state_->client; }

const FileServices& Updater::file_services() const { return state_->files; }

bool try_mark_attempted(Updater& updater, const std::filesystem::path& program, const std::string& version) {
  Updater::State& state = updater.state();
  std::lock_guard lock(state.attempted_mutex);
  return state.attempted_versions.emplace(program, version).second;
}

DownloadSlot::~DownloadSlot() {
  if (state_ == nullptr) return;
  {
    std::lock_guard lock(state_->download_mutex);
    state_->downloading = false;
  }
  state_->download_done.notify_one();
}

std::optional<DownloadSlot> wait_for_download_slot(Updater& updater, const std::stop_token& stop) {
  Updater::State& state = updater.state();
  std::unique_lock lock(state.download_mutex);
  // Looked at in short steps rather than woken by a stop callback, whose
  // deregistration can hang under wine; a shutdown is seen within a step.
  while (state.downloading) {
    if (stop.stop_requested()) return std::nullopt;
    state.download_done.wait_for(lock, stop_poll_interval);
  }
  if (stop.stop_requested()) return std::nullopt;
  state.downloading = true;
  return DownloadSlot(state);
}

Result<SwapSession> lock_for_swap(Updater& updater, const std::filesystem::path& program, std::chrono::milliseconds wait,
                                  const std::stop_token& stop) {
  Updater::State& state = updater.state();
  Result<std::filesystem::path> executable = program_to_update(state.files, program);
  if (!executable) return std::unexpected(std::move(executable.error()));
  // Every task of this process writes the same staging file.
  std::unique_lock in_process(state.swap_mutex, std::defer_lock);
  if (wait.count() > 0) {
    in_process.lock();
  } else if (!in_process.try_lock()) {
    return std::unexpected(update_lock_held(*executable));
  }
  LockResult lock = take_update_lock(state.files, *executable, wait, stop);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return SwapSession{std::move(in_process), std::move(*lock), std::move(*executable)};
}

void clean_install_dir(const Updater& updater, const SwapSession& session) {
  // A root or a bare relative name has no folder to clean (apply_update
  // reports it).
  const std::filesystem::path directory = install_directory(session.executable);
  if (!directory.empty()) remove_leftovers(updater.file_services(), directory);
}

Result<void> swap_in(Updater& updater, const SwapSession& session, const std::string& version,
                     const VerifiedRelease& release, const std::string& expected_sha256,
                     std::optional<std::string>* previous_version) {
  const FileServices& files = updater.file_services();
  // The release's rules that need the program in place (update/release_rules.h).
  Result<std::string> in_place = version_in_place(files, session.executable, session.lock);
  if (!in_place) return fail(with_code(ErrorCode::failed_precondition, std::move(in_place.error())));
  if (previous_version != nullptr) *previous_version = *in_place;
  if (auto same = check_subsystem_in_place(files, session.executable, release.bytes, version); !same) {
    return fail(with_code(ErrorCode::failed_precondition, std::move(same.error())));
  }
  if (auto newer = check_newer_than_in_place(version, *in_place); !newer) {
    return fail(with_code(ErrorCode::already_exists, std::move(newer.error())));
  }
  const std::span<const std::uint8_t> bytes(release.bytes.data(), release.bytes.size());
  if (auto same = check_same_program_in_place(files, session.executable, bytes); !same) {
    return fail(with_code(ErrorCode::failed_precondition, std::move(same.error())));
  }

  if (auto swapped = apply_update(files, release, expected_sha256, session.executable); !swapped) {
    // The digest text is compared first, and a text that differs is the
    // offer's fault; anything after it is a file step's.
    if (!digest_text_matches(expected_sha256, release.sha256)) {
      return fail(with_code(ErrorCode::failed_precondition, std::move(swapped.error())));
    }
    return fail(as_update_failure(std::move(swapped.error())));
  }
  // The new file is in place either way; a note that cannot be written
  // (a version text that would break its lines included) leaves other
  // processes to what they know themselves. It names the version as the
  // file's record does (rule 2: the offer's text, one leading "v" aside).
  (void)session.lock.write_note({std::string(version_without_v_prefix(version, VPrefix::one)), release.sha256});
  return {};
}

Result<void> swap_in(Updater& updater, const std::string& version, const VerifiedRelease& release,
                     const std::string& expected_sha256, const std::stop_token& stop) {
  auto session = lock_for_swap(updater, {}, updater.state().lock_wait, stop);
  if (!session) return std::unexpected(std::move(session.error()));
  clean_install_dir(updater, *session);
  return swap_in(updater, *session, version, release, expected_sha256);
}

namespace {

// How an update ended: updated, or the outcome its failure's code names.
UpdateOutcome ended(const UpdateMetadata& offer, std::optional<Error> error = std::nullopt) {
  const UpdateStatus status = error ? update_status_of(*error) : UpdateStatus::updated;
  return UpdateOutcome{status, offer.version_available, std::nullopt, std::move(error)};
}

// Where the offer's gates are passed: at the intake (offer_update,
// start_update), and again when its task starts, for a task that was run
// without the intake (run_update_task).
enum class Gate { intake, task_start };

// The offer's gates, in one place: it must order above current_version,
// and it is taken up once per program. The intake refuses a version taken
// up already; at task start the mark is the intake's own, so only the
// version gate refuses there. nullopt: the offer passes.
std::optional<UpdateOutcome> gate_refusal(Updater& updater, const UpdateMetadata& offer,
                                          const std::filesystem::path& program, Gate gate) {
  if (!is_newer_version(updater.current_version, offer.version_available)) {
    return ended(offer, Error(ErrorCode::already_exists,
                              fmt::format("Available version '{}' is not newer than current '{}'",
                                          shown_text(offer.version_available), updater.current_version)));
  }
  // One test-and-insert under the set's lock: a version is taken up once.
  if (!try_mark_attempted(updater, program, offer.version_available) && gate == Gate::intake) {
    return ended(offer, Error(ErrorCode::failed_precondition, fmt::format("Version v{} was taken up already in this run",
                                                                          shown_text(offer.version_available))));
  }
  return std::nullopt;
}

// The task's two failure lines. Messages quote the offer and the server
// unescaped: shown here, once (shown_message), one message stays one line.
void print_download_failed(std::string_view message) {
  print_err(fmt::format("[OTA UPDATER] Background download failed: {}\n", shown_message(message)));
}

void print_swap_failed(std::string_view message) {
  print_err(fmt::format("[OTA UPDATER] Failed to apply binary swap: {}\n", shown_message(message)));
}

// After a failed download, what ended processes left goes too, but only if
// nobody holds the lock: a failed download does not wait for another update
// to finish.
void clean_up_if_lock_is_free(Updater& updater, const std::filesystem::path& program) {
  if (auto session = lock_for_swap(updater, program, std::chrono::milliseconds(0))) {
    clean_install_dir(updater, *session);
  }
}

// The swap of a downloaded release: the wait for the update lock (a
// shutdown ends it, nothing touched), the clean-up, then the swap, which
// compares the digest the download computed with the offer's text as given.
UpdateOutcome swap_release(Updater& updater, const UpdateMetadata& offer, const std::filesystem::path& program,
                           const VerifiedRelease& release, const std::stop_token& stop) {
  auto session = lock_for_swap(updater, program, updater.state().lock_wait, stop);
  if (!session) {
    if (session.error().code == ErrorCode::cancelled) return ended(offer, std::move(session.error()));
    print_swap_failed(session.error().message);
    return ended(offer, as_update_failure(std::move(session.error())));
  }
  clean_install_dir(updater, *session);
  UpdateOutcome outcome = ended(offer);
  auto swapped = swap_in(updater, *session, offer.version_available, release, offer.sha256, &outcome.previous_version);
  if (!swapped) {
    print_swap_failed(swapped.error().message);
    outcome.status = update_status_of(swapped.error());
    outcome.error = std::move(swapped.error());
  }
  return outcome;
}

// The update task for `options.program`, printing its lines and returning
// how it ended: the gates, the download (one at a time), the swap.
UpdateOutcome run_update(const std::shared_ptr<Updater>& updater, const UpdateMetadata& offer,
                         const UpdateOptions& options, const std::stop_token& stop) {
  if (std::optional<UpdateOutcome> refused = gate_refusal(*updater, offer, options.program, Gate::task_start)) {
    print_download_failed(refused->error->message);
    return std::move(*refused);
  }
  if (!is_allowed_download_url(offer.download_url)) {
    Error error(ErrorCode::failed_precondition,
                fmt::format("Insecure download URL rejected. OTA updates must be downloaded over HTTPS: {}",
                            shown_url(offer.download_url)));
    print_download_failed(error.message);
    return ended(offer, std::move(error));
  }
  // One body in memory at a time: this task waits for the one before it
  // to end (a shutdown ends the wait silently), and holds its slot until
  // the release is swapped in or dropped.
  const std::optional<DownloadSlot> downloading = wait_for_download_slot(*updater, stop);
  if (!downloading) return ended(offer, Error(ErrorCode::cancelled, "Update download cancelled"));
  print_out(fmt::format("[OTA UPDATER] Securely downloading update binary v{} from {}\n",
                        escape_controls(shown_text(offer.version_available)),
                        escape_controls(shown_url(offer.download_url))));

  auto release = download_release(*updater, offer, options.on_progress, stop);
  if (!release) {
    // A wait ended by shutdown is not a failure worth a line.
    if (stop.stop_requested()) return ended(offer, with_code(ErrorCode::cancelled, std::move(release.error())));
    print_download_failed(release.error().message);
    clean_up_if_lock_is_free(*updater, options.program);
    return ended(offer, std::move(release.error()));
  }
  return swap_release(*updater, offer, options.program, *release, stop);
}

// Where one outcome goes: the callback, then the future. Told once; a task
// dropped before it ran (runtime shutdown) tells "cancelled" as it goes.
class OutcomeSink {
 public:
  OutcomeSink(UpdateMetadata offer, std::function<void(const UpdateOutcome&)> on_done)
      : offer_(std::move(offer)), on_done_(std::move(on_done)), future_(promise_.get_future().share()) {}
  OutcomeSink(const OutcomeSink&) = delete;
  OutcomeSink& operator=(const OutcomeSink&) = delete;
  ~OutcomeSink() {
    if (!told_) tell(ended(offer_, Error(ErrorCode::cancelled, "The update was dropped before it started")));
  }

  const UpdateMetadata& offer() const { return offer_; }
  std::shared_future<UpdateOutcome> future() const { return future_; }

  void tell(UpdateOutcome outcome) {
    told_ = true;
    if (on_done_) on_done_(outcome);
    promise_.set_value(std::move(outcome));
  }

 private:
  UpdateMetadata offer_;
  std::function<void(const UpdateOutcome&)> on_done_;
  std::promise<UpdateOutcome> promise_;
  std::shared_future<UpdateOutcome> future_;
  bool told_ = false;
};

}  // namespace

void run_update_task(std::shared_ptr<Updater> updater, UpdateMetadata offer, std::stop_token stop) {
  if (!updater) return;
  (void)run_update(updater, offer, UpdateOptions{}, stop);
}

std::shared_future<UpdateOutcome> start_update(const std::shared_ptr<Updater>& updater, UpdateMetadata offer,
                                               UpdateOptions options) {
  auto sink = std::make_shared<OutcomeSink>(std::move(offer), std::move(options.on_done));
  options.on_done = nullptr;
  std::shared_future<UpdateOutcome> future = sink->future();
  const UpdateMetadata& taken = sink->offer();
  if (!updater) {
    sink->tell(ended(taken, Error("No updater to run the update")));
    return future;
  }
  // The intake prints nothing for an offer it does not take up.
  if (std::optional<UpdateOutcome> refused = gate_refusal(*updater, taken, options.program, Gate::intake)) {
    sink->tell(std::move(*refused));
    return future;
  }
  print_out(fmt::format("[OTA UPDATER] New version available: v{} (Current: v{}) | Mandatory: {}\n",
                        escape_controls(shown_text(taken.version_available)), updater->current_version,
                        taken.mandatory));
  auto started = updater->runtime().spawn([updater, sink, options = std::move(options)](std::stop_token stop) {
    sink->tell(run_update(updater, sink->offer(), options, stop));
  });
  if (!started) {
    // The offer was announced: its end must be told too. spawn fails only
    // when no worker thread could be started; after a shutdown it takes the
    // task and drops it, and the sink tells that end ("cancelled").
    print_download_failed(started.error().message);
    sink->tell(ended(taken, as_update_failure(std::move(started.error()))));
  }
  return future;
}

void offer_update(const std::shared_ptr<Updater>& updater, const UpdateMetadata& offer) {
  // The same intake and task, with nobody to hand the outcome to.
  (void)start_update(updater, offer);
}

UpdateStatus update_status_of(const Error& error) {
  switch (error.code) {
    case ErrorCode::cancelled:
      return UpdateStatus::cancelled;
    case ErrorCode::failed_precondition:
      return UpdateStatus::refused;
    case ErrorCode::already_exists:
      return UpdateStatus::not_newer;
    default:
      return UpdateStatus::failed;
  }
}

Error as_update_failure(Error error) {
  if (update_status_of(error) != UpdateStatus::failed) error.code = ErrorCode::aborted;
  return error;
}

std::string_view update_status_name(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::updated:
      return "updated";
    case UpdateStatus::not_newer:
      return "not newer";
    case UpdateStatus::refused:
      return "refused";
    case UpdateStatus::failed:
      return "failed";
    case UpdateStatus::cancelled:
      return "cancelled";
  }
  return "failed";
}

}  // namespace tarvolen
