// The software update component, as a program that embeds it uses it.
//
// An update offer (UpdateMetadata) names a newer release, where to fetch it,
// its SHA-256 digest and the vendor's Ed25519 signature over that digest
// text. A program builds one Updater and hands it each offer:
// offer_update() filters and announces an offer and starts one background
// task for it on the runtime, which checks the version and the URL,
// downloads the file under a size cap and a total deadline, verifies digest
// and signature, and swaps the file in place of the running executable with
// a backup and rollback, reporting on the console only; start_update() runs
// the same intake and task and hands the outcome back too (UpdateOutcome),
// to wait for or to be called back with. url.h (included) shows offers and
// errors as messages print them (shown_text, shown_url, shown_error).
//
// This header is the whole public contract and compiles on its own
// (tests/update/public_header_test.cpp). The component's own parts have
// headers of their own: the task's steps (update_task.h), the download
// (download.h), the swap (swap.h), the transport (http_client.h).
//
// Tests: tests/update/updater_test.cpp (offer_update, start_update, the
// outcome), offer_test.cpp (the offer reader), version_test.cpp (the version
// order), end_to_end_test.cpp, and examples/embed_update's test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "update/url.h"  // the URL policy, and how offers and errors are shown

namespace tarvolen {

class FileServices;  // platform/file_services.h
class Runtime;       // platform/runtime.h
struct HttpClient;   // update/http_client.h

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

// The vendor key built into the program (the build setting
// update_verifying_key_hex).
std::string_view default_verifying_key_hex();

// ---- The updater -----------------------------------------------------------

class Updater {
 public:
  // `runtime` runs the update tasks and must outlive them. The first form
  // downloads with the product's client (make_http_client) and swaps through
  // the real files; `client` (update/http_client.h) and `files` (which must
  // outlive the Updater) replace them.
  explicit Updater(Runtime& runtime, std::string verifying_key_hex = std::string(default_verifying_key_hex()));
  Updater(Runtime& runtime, std::string verifying_key_hex, const HttpClient& client);
  Updater(Runtime& runtime, std::string verifying_key_hex, const HttpClient& client, const FileServices& files);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  ~Updater();

  // The version this program announces itself as to the offer gate, fixed
  // by the build (tarvolen_update_gate_version, CMakeLists.txt): the intake and the task order offers against it, and
  // the announcement line shows it. It is deliberately not the build's project(VERSION) that `--version` prints: the
  // gate's answers (which offers are taken up, and the lines they print) stay the same whatever version a build
  // carries. What is installed is another question, and the swap never answers it from here: it reads the version
  // record of the file at the program's name (read_version_in_place), which was signed with that file, and which tells
  // the truth after this process has swapped in a newer release and keeps running as the old one.
  const std::string current_version;

  Runtime& runtime() const { return runtime_; }
  const std::string& verifying_key_hex() const { return verifying_key_hex_; }
  const HttpClient& http_client() const;
  const FileServices& file_services() const;

  // The update component's own state for this Updater (update/update_task.h):
  // the versions taken up, the one download slot, the swap's mutex and wait.
  struct State;
  State& state() const { return *state_; }

 private:
  Runtime& runtime_;
  std::string verifying_key_hex_;
  std::unique_ptr<State> state_;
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

// Which outcome a failed update is, read from its code: cancelled is
// cancelled, failed_precondition (a check refused it) refused,
// already_exists (this version or a newer one is in place) not_newer, any
// other code failed. The update's steps give their failures these codes
// (as_update_failure for the steps that can only fail).
UpdateStatus update_status_of(const Error& error);

// `error` as a failure of a step that can only fail (the transport, a file
// step of the swap): its code stays unless it would read as another outcome
// (update_status_of), as a system's "file exists" would; that one reads
// aborted.
Error as_update_failure(Error error);

struct UpdateOutcome {
  UpdateStatus status = UpdateStatus::failed;   // update_status_of(*error) for every failure
  std::string version;                          // the offered version_available, as given
  std::optional<std::string> previous_version;  // the version in place before the swap, when it was read
  std::optional<Error> error;                   // every status but `updated`: its code and the whole cause chain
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

}  // namespace tarvolen
