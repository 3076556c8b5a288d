// The software update component.
//
// An update offer (UpdateMetadata) names a newer release, where to fetch it,
// its SHA-256 digest and the vendor's Ed25519 signature over that digest
// text. offer_update() filters and announces an offer and starts one
// background task for it on the runtime; that task (run_update_task) checks
// the version and the URL, downloads the file under a size cap and a total
// deadline, verifies digest and signature (download_and_verify), and swaps
// the file in place of the running executable with a backup and rollback
// (apply_update). That task reports its outcome on the console only;
// start_update() runs the same intake and task and hands the outcome back
// too (UpdateOutcome), to wait for or to be called back with.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/large_buffer.h"
#include "platform/runtime.h"
#include "update/install_dir.h"
#include "update/url.h"  // the URL policy, and how offers and errors are shown

namespace tarvolen {

struct VerifiedRelease;  // below, with the download
struct UpdateFailure;    // below, with the outcome

// ---- The offer -------------------------------------------------------------

struct UpdateMetadata {
  std::string version_available;             // ordered by is_newer_version
  std::string download_url;                  // must pass the URL policy
  std::string sha256;                        // 64 hex digits, either case
  std::optional<std::string> signature_hex;  // Ed25519 over the sha256 text
  bool mandatory = false;                    // shown in the announcement only
};

// Reads one offer from JSON: an object (keys in any order, unknown keys
// skipped with their values) or an array of the five values in declared order
// (the last two may be left out; a shorter array fails with the first missing
// field, a longer one fails). JSON null reads as "no offer" (nullopt). Fails
// with "duplicate field `k`", "missing field `k`", the reader's type error or
// its syntax error, and on nesting deeper than 128 levels. The whole text is
// read: anything after the value, a NUL byte included, is a syntax error.
// Never throws.
[[nodiscard]] Result<std::optional<UpdateMetadata>> parse_update_metadata(std::string_view json);

// True only when `offered` orders above `current`: both trimmed of Unicode
// white space, leading lower-case 'v's removed, split at '.', each piece read
// as an unsigned 64-bit number ("+" allowed) or dropped, then compared
// position by position with missing positions counting as 0.
bool is_newer_version(std::string_view current, std::string_view offered);

// ---- Shared state ----------------------------------------------------------

// Settings of the HTTPS client used for every download: the library's
// defaults (certificate verification on) plus a total deadline per request.
struct HttpClient {
  std::optional<std::chrono::milliseconds> total_deadline;  // nullopt: none
  // Tests only: a CA file to trust in place of the system's store, for a
  // server with a throwaway certificate. The product never sets it.
  std::optional<std::string> ca_file;
};

// The product's client: a 120-second deadline, or the defaults when a
// deadline cannot be set.
HttpClient make_http_client(std::chrono::milliseconds total_deadline = std::chrono::seconds(120));

// The vendor key built into the program (the build setting
// update_verifying_key_hex).
std::string_view default_verifying_key_hex();

inline constexpr std::uint64_t max_update_bytes = 157'286'400;  // 150 MiB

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

class Updater {
 public:
  // `runtime` runs the update tasks and must outlive them; `files` performs
  // the swap and must outlive the Updater.
  Updater(Runtime& runtime, std::string verifying_key_hex = std::string(default_verifying_key_hex()),
          HttpClient client = make_http_client());
  Updater(Runtime& runtime, std::string verifying_key_hex, HttpClient client, const FileServices& files);

  // The version this program announces itself as to the offer gate, fixed
  // at "0.1.0": the intake and the task order offers against it, and the
  // announcement line shows it. It is deliberately not the build's
  // project(VERSION) that `--version` prints: the gate's answers (which
  // offers are taken up, and the lines they print) stay the same whatever
  // version a build carries. What is installed is another question, and the
  // swap never answers it from here: it reads the version record of the file
  // at the program's name (read_version_in_place), which was signed with
  // that file, and which tells the truth after this process has swapped in
  // a newer release and keeps running as the old one.
  const std::string current_version = "0.1.0";

  Runtime& runtime() const { return runtime_; }
  const HttpClient& http_client() const { return client_; }
  const std::string& verifying_key_hex() const { return verifying_key_hex_; }
  const FileServices& file_services() const { return files_; }

  // Adds `version` to the attempted set; false when it was there already.
  // The set is kept per program: an empty `program` is the running
  // executable (offer_update's), any other path the program start_update
  // was given. So one version may update two programs, each once.
  bool try_mark_attempted(const std::string& version);
  bool was_attempted(const std::string& version) const;
  bool try_mark_attempted(const std::filesystem::path& program, const std::string& version);
  bool was_attempted(const std::filesystem::path& program, const std::string& version) const;

  // How long swap_in waits for another update of the executable, in this
  // process or another, to finish (update_lock_wait unless a test shortens it).
  std::chrono::milliseconds lock_wait = update_lock_wait;

  // One download in memory at a time: a task waits here before its request
  // and holds the returned slot until its buffer is gone (after the swap),
  // so the process holds at most one body, however many offers arrive.
  // Tasks go in the order they arrive. nullopt when `stop` ends the wait.
  class DownloadSlot {
   public:
    explicit DownloadSlot(Updater& updater) : updater_(&updater) {}
    DownloadSlot(DownloadSlot&& other) noexcept : updater_(std::exchange(other.updater_, nullptr)) {}
    DownloadSlot& operator=(DownloadSlot&&) = delete;
    ~DownloadSlot();

   private:
    Updater* updater_;
  };
  [[nodiscard]] std::optional<DownloadSlot> wait_for_download_slot(const std::stop_token& stop);

  // Takes this process's swap mutex and the executable's update lock
  // (take_update_lock), waiting up to `wait`; a zero wait takes them only
  // when both are free at once (timed_out otherwise). A path of the
  // executable that cannot be resolved fails with "Failed to resolve
  // current running executable path".
  [[nodiscard]] std::expected<SwapSession, LockFailure> lock_for_swap(std::chrono::milliseconds wait,
                                                                      const std::stop_token& stop = {});
  // The same for `program` (UpdateOptions::program): the session's
  // executable is that path; an empty one is the running executable.
  [[nodiscard]] std::expected<SwapSession, LockFailure> lock_for_swap(const std::filesystem::path& program,
                                                                      std::chrono::milliseconds wait,
                                                                      const std::stop_token& stop = {});

  // The clean-up of one update, under its session: removes what swaps of
  // ended processes left beside the executable (remove_leftovers). Every
  // task that gets as far as a download runs it once, whatever it does next.
  void clean_install_dir(const SwapSession& session) const;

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
  [[nodiscard]] Result<void> swap_in(const SwapSession& session, const std::string& version,
                                     const VerifiedRelease& release, const std::string& expected_sha256);

  // The same, saying which outcome a failure is (UpdateStatus): not_newer
  // for the version in place, refused when it cannot be decided or the
  // digest text differs, failed for the swap's file steps.
  // `previous_version` (when given) gets the version in place once it is
  // read.
  [[nodiscard]] std::expected<void, UpdateFailure> swap_in(const SwapSession& session, const std::string& version,
                                                           const VerifiedRelease& release,
                                                           const std::string& expected_sha256,
                                                           std::optional<std::string>* previous_version);

  // The same as a whole update: lock_for_swap with lock_wait,
  // clean_install_dir, then the swap. A wait that does not end in the lock
  // fails with its message (update_lock_held, update_lock_wait_stopped, or
  // why the lock was refused).
  [[nodiscard]] Result<void> swap_in(const std::string& version, const VerifiedRelease& release,
                                     const std::string& expected_sha256, const std::stop_token& stop = {});

 private:
  Runtime& runtime_;
  std::string verifying_key_hex_;
  HttpClient client_;
  const FileServices& files_;
  mutable std::mutex attempted_mutex_;
  std::set<std::pair<std::filesystem::path, std::string>> attempted_versions_;  // (program, version)
  std::mutex swap_mutex_;                                                       // one swap of this process at a time
  std::mutex download_mutex_;
  std::condition_variable download_done_;
  bool downloading_ = false;  // guarded by download_mutex_
};

// ---- The update task -------------------------------------------------------

// The intake: ignores an offer that is not newer or was taken up already,
// otherwise prints the announcement line and starts run_update_task as a
// detached task. Returns at once.
void offer_update(const std::shared_ptr<Updater>& updater, const UpdateMetadata& offer);

// How one update ended, from the program's side:
// - updated: the release is in place (the success line was printed).
// - not_newer: nothing to do: the offer does not order above the Updater's
//   current_version (the version gate), or the program in place already
//   records the offered version or a newer one.
// - refused: the offer or its release did not pass a check, and nothing was
//   changed: the URL policy (the offer's URL or a redirect), the size caps,
//   the digest, the signature, the release rules (its record, its system),
//   a program in place whose version cannot be decided, or an offer of a
//   version this Updater has taken up already for that program.
// - failed: the update could not be carried out: the transport (no answer,
//   a TLS, proxy or name failure, the deadline, a broken body, an HTTP
//   error status), the operating system during the swap, the update lock.
// - cancelled: a runtime shutdown ended it at a wait, or dropped it before
//   it started; nothing was changed.
enum class UpdateStatus { updated, not_newer, refused, failed, cancelled };

// The name of a status as programs print it: "updated", "not newer",
// "refused", "failed", "cancelled".
std::string_view update_status_name(UpdateStatus status);

struct UpdateOutcome {
  UpdateStatus status = UpdateStatus::failed;
  std::string version;                          // the offered version_available, as given
  std::optional<std::string> previous_version;  // the version in place before the swap, when it was read
  std::optional<Error> error;                   // every status but `updated`: the whole cause chain
};

// How far a download has come: body bytes received, and the length the
// server announced (nullopt when it announced none).
struct DownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};

struct UpdateOptions {
  // The program to replace; empty: the running executable (as offer_update
  // does). The staging file, the backup, the update lock and the clean-up
  // then belong to this path's folder and file name, its version record is
  // the one the offer must order above, and the success line names it. An
  // absolute path: a bare name has no folder to work in.
  std::filesystem::path program;
  // Called on the task's thread as body bytes arrive (the caller throttles
  // what it draws). Must not throw.
  std::function<void(const DownloadProgress&)> on_progress;
  // Called once with the outcome, before the future is ready: on the task's
  // thread; on the caller's when start_update decides at once (an offer the
  // intake does not take up, a task that cannot start); on the thread that
  // shuts the runtime down when it drops the task before it starts. Must
  // not throw.
  std::function<void(const UpdateOutcome&)> on_done;
};

// The intake and task of offer_update, for `options.program`, handing the
// outcome back: the same gates, the same [OTA ...] lines (and none where
// offer_update prints none), the same checks and swap. Returns at once; the
// future is ready when the task has ended. An offer the intake ignores
// comes back ready: not_newer (the version gate) or refused (taken up
// already for that program), printing nothing.
[[nodiscard]] std::shared_future<UpdateOutcome> start_update(const std::shared_ptr<Updater>& updater,
                                                             UpdateMetadata offer, UpdateOptions options = {});

// The background task: version and URL gates, download_and_verify,
// apply_update, and the closing line. Returns silently when `stop` ends a wait.
// Downloads go one at a time (Updater::wait_for_download_slot), and so do
// swaps (Updater::lock_for_swap). Every task that gets as far as a download
// takes the update lock afterwards, briefly and only when it is free if the
// download failed, to clean up what ended processes left
// (Updater::clean_install_dir).
void run_update_task(std::shared_ptr<Updater> updater, UpdateMetadata offer, std::stop_token stop);

// ---- Download and verification --------------------------------------------

// A failure that says which outcome it is (never `updated`).
struct UpdateFailure {
  UpdateStatus status = UpdateStatus::failed;
  Error error;
};

// A download that passed every check: the bytes, and the digest text that
// was computed over exactly these bytes as they arrived (lower-case hex). The
// digest travels with them so that the swap never hashes them again.
struct VerifiedRelease {
  LargeBuffer bytes;
  std::string sha256;
};

// One GET with the Updater's client, the body held in memory under
// max_update_bytes and digested as it arrives, then the digest check against
// offer.sha256 and the signature check over the exact sha256 text. Prints the
// "integrity verified" line on success. A stop request wakes every wait and
// fails the call with "Update download cancelled" (the task returns without
// printing it). Transport faults travel as the cause of the outer message.
[[nodiscard]] Result<VerifiedRelease> download_and_verify(const Updater& updater, const UpdateMetadata& offer,
                                                          std::stop_token stop);

// The same, reporting the body's progress to `on_progress` (when set) as
// it arrives, with a failure that says which outcome it is: refused (the
// size caps, a redirect the URL policy refuses, the digest, the signature,
// the release rules), failed (the transport, an HTTP error status, memory),
// cancelled (a stop request).
[[nodiscard]] std::expected<VerifiedRelease, UpdateFailure> download_release(
    const Updater& updater, const UpdateMetadata& offer,
    const std::function<void(const DownloadProgress&)>& on_progress, std::stop_token stop);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// RFC 8032 Ed25519 verification of `message` with the hex-encoded key and
// signature; the failure names the fault.
[[nodiscard]] Result<void> verify_ed25519_signature(std::string_view key_hex, std::span<const std::uint8_t> message,
                                                    std::string_view signature_hex);

// Digest comparison shared by the download and the swap: same length, equal
// when ASCII letters are compared without regard to case. The two callers
// differ on purpose in what they hand it: the download compares the offer's
// text trimmed of Unicode white space, the swap compares it as given. So an
// offer whose digest text carries a trailing space (signed with it) passes
// the download and stops at the swap's digest check, nothing changed.
bool digest_text_matches(std::string_view expected, std::string_view computed);

// ---- The swap --------------------------------------------------------------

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
