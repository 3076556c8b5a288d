// The intake and the task gates, run in a child process (offer_driver) since
// they print to the process's own standard output and error; and
// start_update's outcomes, in this process, for a program in a folder of
// the test's own (UpdateOptions::program), so the test's executable is never
// the one replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/runtime.h"
#include "platform/utf8.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/update/download_fixture.h"
#include "tests/update/fault_file_services.h"
#include "tests/update/release_files.h"
#include "tests/update/swap_files.h"
#include "update/http_client.h"
#include "update/update.h"
#include "update/verify.h"

namespace tarvolen {
namespace {

using test::ProcessResult;
using test::run_process;

ProcessResult drive(const std::string& mode, const std::vector<std::string>& offers) {
  std::vector<std::string> args{mode};
  args.insert(args.end(), offers.begin(), offers.end());
  return run_process(TARVOLEN_OFFER_DRIVER, args);
}

std::string offer_json(const std::string& version, const std::string& url, const std::string& extra = "") {
  return R"({"version_available": ")" + version + R"(", "download_url": ")" + url +
         R"(", "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")" + extra + "}";
}

const std::string insecure_prefix =
    "[OTA UPDATER] Background download failed: Insecure download URL rejected. OTA updates must be downloaded "
    "over HTTPS: ";

TEST(OfferUpdate, IgnoresAnOfferThatIsNotNewerWithoutOutput) {
  const ProcessResult r =
      drive("offer", {offer_json("0.1.0", "http://insecure.example/a"), offer_json("v0.1", "http://insecure.example/b"),
                      offer_json("0.0.9", "http://insecure.example/c")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The insecure URL ends each task at once with a line on standard error, so
// the error lines count the tasks that were started.
TEST(OfferUpdate, TakesUpEachVersionOnceAndAnnouncesIt) {
  const ProcessResult r =
      drive("offer", {offer_json("0.2.0", "http://insecure.example/first"),
                      offer_json("0.2.0", "http://insecure.example/second", R"(, "mandatory": true)"),
                      offer_json("v0.2.0", "http://insecure.example/third", R"(, "mandatory": true)")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false\n"
            "[OTA UPDATER] New version available: vv0.2.0 (Current: v0.1.0) | Mandatory: true\n");
  EXPECT_EQ(r.err,
            insecure_prefix + "http://insecure.example/first\n" + insecure_prefix + "http://insecure.example/third\n");
}

TEST(RunUpdateTask, RefusesAVersionThatIsNotNewer) {
  const ProcessResult r = drive("task", {offer_json("0.1", "https://updates.example/a")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "[OTA UPDATER] Background download failed: Available version '0.1' is not newer than current "
            "'0.1.0'\n");
}

// The URL is quoted without its user information, which may be a password.
TEST(RunUpdateTask, RefusesUrlsOutsideThePolicy) {
  const std::pair<std::string, std::string> urls[] = {
      {"http://updates.example/tarvolen.exe", "http://updates.example/tarvolen.exe"},
      {"http://localhost.example.com/tarvolen.exe", "http://localhost.example.com/tarvolen.exe"},
      {"http://127.0.0.1@evil.example/", "http://evil.example/"},
      {"HTTPS://updates.example/", "HTTPS://updates.example/"},
      {"https:/", "https:/"},
      {"", ""},
  };
  for (const auto& [url, shown] : urls) {
    const ProcessResult r = drive("task", {offer_json("0.2.0", url)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << url;
    EXPECT_EQ(r.err, insecure_prefix + shown + "\n");
  }
}

// A loopback URL passes the gate and reaches the download; port 1 refuses the
// connection, so the download fails whatever its own message.
TEST(RunUpdateTask, LetsLoopbackUrlsThroughToTheDownload) {
  for (const std::string url : {"http://127.0.0.1:1/tarvolen.exe", "http://localhost:1"}) {
    const ProcessResult r = drive("task", {offer_json("0.2.0", url)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[OTA UPDATER] Securely downloading update binary v0.2.0 from " + url + "\n");
    EXPECT_TRUE(r.err.starts_with("[OTA UPDATER] Background download failed: ")) << r.err;
    EXPECT_EQ(r.err.find(insecure_prefix), std::string::npos) << r.err;
  }
}

// Shutting the runtime down while the download waits for its response ends
// the task without a failure line.
TEST(RunUpdateTask, EndsSilentlyWhenStoppedDuringTheDownload) {
  const ProcessResult r = run_process(TARVOLEN_OFFER_DRIVER, {"stalled"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with("[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false\n"
                        "[OTA UPDATER] Securely downloading update binary v0.2.0 from http://127.0.0.1:"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

// ---- shown_error -------------------------------------------------------------

// The chain as full_form lays it out, each message escaped once and every
// URL's user information left out, at any depth.
TEST(ShownError, PrintsTheChainEscapedAndWithoutCredentials) {
  struct Case {
    Error error;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {Error("plain"), "plain"},
      {Error("outer", Error("middle", Error("inner"))), "outer\n\nCaused by:\n    middle\n    inner"},
      {Error("line\nbreak \x1b[2J\xe2\x80\xae", Error("cr\r")),
       "line\\nbreak \\x1b[2J\\u202e\n\nCaused by:\n    cr\\r"},
      {Error("Failed", Error("proxy 'http://user:p@ss@127.0.0.1:8080/' and https://tok@host/x and ftp://a:b@c")),
       "Failed\n\nCaused by:\n    proxy 'http://127.0.0.1:8080/' and https://host/x and ftp://c"},
      {Error("no user information in http://127.0.0.1/a@b"), "no user information in http://127.0.0.1/a@b"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_error(c.error), c.shown) << full_form(c.error);
}

// ---- start_update ------------------------------------------------------------

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StartUpdate : public test::DownloadFixture {
 protected:
  void SetUp() override {
    fs::create_directory(app);
    test::write_file(program, in_place, 0755);
  }

  // What one update told, and what it printed meanwhile.
  struct Told {
    UpdateOutcome outcome;
    std::vector<UpdateOutcome> called_back;
    std::vector<DownloadProgress> progress;
    std::string out, err;
  };

  Told update(const std::shared_ptr<Updater>& updater, UpdateMetadata offer, fs::path target = {}) {
    Told told;
    std::mutex seen;
    UpdateOptions options;
    options.program = target.empty() ? program : target;
    options.on_progress = [&](const DownloadProgress& p) {
      std::lock_guard lock(seen);
      told.progress.push_back(p);
    };
    options.on_done = [&](const UpdateOutcome& o) {
      std::lock_guard lock(seen);
      told.called_back.push_back(o);
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::shared_future<UpdateOutcome> future = start_update(updater, std::move(offer), std::move(options));
    const bool ready = future.wait_for(60s) == std::future_status::ready;  // a bound against a hang only
    told.err = testing::internal::GetCapturedStderr();
    told.out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ready);
    if (ready) told.outcome = future.get();
    return told;
  }

  std::shared_ptr<Updater> make_updater() const {
    return std::make_shared<Updater>(*runtime_, signer_->public_hex(), make_http_client(10s));
  }

  UpdateMetadata offer_of(const std::string& version, const std::string& url, const std::string& body) const {
    return signed_offer_for(version, url, sha256_hex(test::as_bytes(body)));
  }
  static UpdateMetadata signed_offer_for(const std::string& version, const std::string& url,
                                         const std::string& sha256) {
    UpdateMetadata offer = signed_offer(url, sha256);
    offer.version_available = version;
    return offer;
  }

  std::string swapped_line(const fs::path& path) const {
    return "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
           escape_controls(display_path(path)) + "\n";
  }

  test::TempDir tmp;
  fs::path app = tmp.path() / "app";
  fs::path program = app / "tarvolen";
  std::string in_place = test::release_for_this_system("0.1.0");
  std::string release = test::release_for_this_system("0.2.0");
};

std::string cause_text(const UpdateOutcome& o) {
  if (!o.error) return "(no error)";
  return o.error->cause ? o.error->cause->message : "(no cause)";
}

// Each way an update can end before its swap, with its status, the lines it
// printed (those of offer_update, byte for byte) and its error with the
// cause; the program in place is never touched.
TEST_F(StartUpdate, OutcomesBeforeTheSwapSayWhichAndWhy) {
  test::HttpServer served({.body = test::HttpBody::of(release)});
  test::HttpServer missing({.status_line = "HTTP/1.1 404 Not Found"});
  test::HttpServer unmarked({.body = test::HttpBody::of("not a program")});
  std::string refused_url;
  {
    test::HttpServer gone;
    refused_url = gone.url();
  }
  const std::string announced = "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false\n";
  const auto downloading = [](const std::string& url) {
    return "[OTA UPDATER] Securely downloading update binary v0.2.0 from " + url + "\n";
  };
  const std::string failed_line = "[OTA UPDATER] Background download failed: ";
  struct Case {
    const char* name;
    UpdateMetadata offer;
    UpdateStatus status;
    ErrorCode code;        // what an embedding program can branch on
    std::string out, err;  // err: the line's message
    std::string message, cause;
  };
  UpdateMetadata unsigned_offer = offer_of("0.2.0", served.url(), release);
  unsigned_offer.signature_hex.reset();
  const std::string insecure =
      "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: http://updates.example/x";
  const std::string critical =
      "[OTA SECURITY] CRITICAL: Update v0.2.0 rejected — Ed25519 signature absent. All OTA binaries MUST carry a "
      "server-signed Ed25519 signature. Unsigned binary discarded.";
  const std::string wrong_digest = sha256_hex(test::as_bytes("another release"));
  const std::vector<Case> cases = {
      {"the version gate", offer_of("0.1.0", served.url(), release), UpdateStatus::not_newer, ErrorCode::already_exists,
       "", "", "Available version '0.1.0' is not newer than current '0.1.0'", "(no cause)"},
      {"the URL policy", offer_of("0.2.0", "http://updates.example/x", release), UpdateStatus::refused,
       ErrorCode::failed_precondition, announced, insecure, insecure, "(no cause)"},
      {"nothing listens", offer_of("0.2.0", refused_url, release), UpdateStatus::failed, ErrorCode::unavailable,
       announced + downloading(refused_url), "Failed to send update download request",
       "Failed to send update download request",
       "the server could not be reached: the connection was refused or found no route"},
      {"an HTTP error", offer_of("0.2.0", missing.url(), release), UpdateStatus::failed, ErrorCode::unavailable,
       announced + downloading(missing.url()), "Update server returned HTTP error: 404 Not Found",
       "Update server returned HTTP error: 404 Not Found", "(no cause)"},
      {"the digest differs", signed_offer_for("0.2.0", served.url(), wrong_digest), UpdateStatus::refused,
       ErrorCode::failed_precondition, announced + downloading(served.url()), "", "", ""},
      {"no signature", unsigned_offer, UpdateStatus::refused, ErrorCode::failed_precondition,
       announced + downloading(served.url()), critical, critical, "(no cause)"},
      {"no version record", offer_of("0.2.0", unmarked.url(), "not a program"), UpdateStatus::refused,
       ErrorCode::failed_precondition, announced + downloading(unmarked.url()), "", "", ""},
  };
  for (const Case& c : cases) {
    // A fresh Updater: each case takes up version 0.2.0.
    const Told told = update(make_updater(), c.offer);
    EXPECT_EQ(told.outcome.status, c.status) << c.name << ": " << update_status_name(told.outcome.status);
    EXPECT_EQ(told.outcome.version, c.offer.version_available) << c.name;
    EXPECT_EQ(told.out, c.out) << c.name;
    ASSERT_TRUE(told.outcome.error) << c.name;
    EXPECT_EQ(told.outcome.error->code, c.code) << c.name << ": " << error_code_name(told.outcome.error->code);
    EXPECT_EQ(update_status_of(*told.outcome.error), c.status) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(told.err, c.err.empty() ? "" : failed_line + c.err + "\n") << c.name;
      EXPECT_EQ(told.outcome.error->message, c.message) << c.name;
      EXPECT_EQ(cause_text(told.outcome), c.cause) << c.name;
    } else {
      // The line carries the error's message.
      EXPECT_EQ(told.err, failed_line + told.outcome.error->message + "\n") << c.name;
    }
    ASSERT_EQ(told.called_back.size(), 1u) << c.name;
    EXPECT_EQ(told.called_back[0].status, c.status) << c.name;
    EXPECT_FALSE(told.outcome.previous_version) << c.name;
    EXPECT_TRUE(test::read_file(program) == in_place) << c.name;
  }
}

// The named program is replaced, with its backup beside it; the outcome
// names the version that was there, and the progress counts up to the
// announced length. A version is taken up once per program: the same offer
// again is refused for this program and still updates another.
TEST_F(StartUpdate, ReplacesTheNamedProgramOncePerVersion) {
  test::HttpServer served({.body = test::HttpBody::of(release)});
  const auto updater = make_updater();
  const Told told = update(updater, offer_of("0.2.0", served.url(), release));

  ASSERT_EQ(told.outcome.status, UpdateStatus::updated) << (told.outcome.error ? shown_error(*told.outcome.error) : "");
  EXPECT_EQ(told.outcome.version, "0.2.0");
  EXPECT_EQ(told.outcome.previous_version, "0.1.0");
  EXPECT_FALSE(told.outcome.error);
  EXPECT_EQ(told.err, "");
  EXPECT_TRUE(told.out.ends_with(swapped_line(program))) << told.out;
  EXPECT_TRUE(test::read_file(program) == release);
  EXPECT_TRUE(test::read_file(program.string() + ".old") == in_place);
  ASSERT_FALSE(told.progress.empty());
  EXPECT_EQ(told.progress.back().received, release.size());
  for (std::size_t i = 0; i < told.progress.size(); ++i) {
    EXPECT_EQ(told.progress[i].total, release.size());
    if (i > 0) {
      EXPECT_GT(told.progress[i].received, told.progress[i - 1].received);
    }
  }
  ASSERT_EQ(told.called_back.size(), 1u);
  EXPECT_EQ(told.called_back[0].status, UpdateStatus::updated);

  const Told again = update(updater, offer_of("0.2.0", served.url(), release));
  EXPECT_EQ(again.outcome.status, UpdateStatus::refused);
  ASSERT_TRUE(again.outcome.error);
  EXPECT_EQ(again.outcome.error->message, "Version v0.2.0 was taken up already in this run");
  EXPECT_EQ(again.out + again.err, "");

  const fs::path other = tmp.path() / "other" / "tarvolen-update";
  fs::create_directory(other.parent_path());
  test::write_file(other, in_place, 0755);
  const Told beside = update(updater, offer_of("0.2.0", served.url(), release), other);
  EXPECT_EQ(beside.outcome.status, UpdateStatus::updated);
  EXPECT_TRUE(beside.out.ends_with(swapped_line(other))) << beside.out;
  EXPECT_TRUE(test::read_file(other) == release);
}

// A program that already records the offered version or a newer one is not
// an update: "not newer", with the swap's own line, and nothing changes.
TEST_F(StartUpdate, AVersionInPlaceThatIsNotOlderIsNotNewer) {
  for (const std::string recorded : {"0.2.0", "0.3.0"}) {
    in_place = test::release_for_this_system(recorded);
    test::write_file(program, in_place, 0755);
    test::HttpServer served({.body = test::HttpBody::of(release)});
    const Told told = update(make_updater(), offer_of("0.2.0", served.url(), release));
    EXPECT_EQ(told.outcome.status, UpdateStatus::not_newer) << recorded;
    ASSERT_TRUE(told.outcome.error);
    EXPECT_EQ(told.outcome.error->message, "A newer version (v" + recorded + ") is already in place");
    EXPECT_EQ(told.outcome.previous_version, recorded);
    EXPECT_EQ(told.err, "[OTA UPDATER] Failed to apply binary swap: " + told.outcome.error->message + "\n");
    EXPECT_TRUE(test::read_file(program) == in_place) << recorded;
  }
}

// A file step of the swap can only fail: a system code that would name
// another outcome (the name is taken) reads aborted there, and the message
// and its cause stay as the step wrote them.
TEST_F(StartUpdate, AFileStepThatFindsANameTakenIsAFailure) {
  test::HttpServer served({.body = test::HttpBody::of(release)});
  test::FaultFileServices files;
  files.before = [](test::FileStep step) -> std::optional<Error> {
    if (step != test::FileStep::write_file) return std::nullopt;
    return Error(ErrorCode::already_exists, "File exists (os error 17)");
  };
  const auto updater = std::make_shared<Updater>(*runtime_, signer_->public_hex(), make_http_client(10s), files);
  const Told told = update(updater, offer_of("0.2.0", served.url(), release));
  EXPECT_EQ(told.outcome.status, UpdateStatus::failed);
  ASSERT_TRUE(told.outcome.error);
  EXPECT_EQ(told.outcome.error->code, ErrorCode::aborted) << error_code_name(told.outcome.error->code);
  EXPECT_EQ(told.outcome.error->message, "Failed to write new binary to staging path");
  EXPECT_EQ(cause_text(told.outcome), "File exists (os error 17)");
  EXPECT_TRUE(test::read_file(program) == in_place);
}

// A shutdown ends a download at its wait and drops a task that has not
// started: both are told as cancelled, without a failure line.
TEST_F(StartUpdate, ShutdownCancelsRunningAndPendingUpdates) {
  test::HttpServer stalled({.send_head = false, .ending = test::Ending::stall});
  auto built = Runtime::build(1);
  ASSERT_TRUE(built);
  std::unique_ptr<Runtime> runtime = std::move(*built);
  const auto updater = std::make_shared<Updater>(*runtime, signer_->public_hex(), make_http_client(120s));
  std::atomic<int> called_back{0};
  UpdateOptions options;
  options.program = program;
  options.on_done = [&](const UpdateOutcome&) { ++called_back; };

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto running = start_update(updater, offer_of("0.2.0", stalled.url(), release), options);
  auto pending = start_update(updater, offer_of("0.3.0", stalled.url(), release), options);
  const bool requested = stalled.wait_for_requests(1, 10s);
  runtime->shutdown();
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(requested);

  for (auto* future : {&running, &pending}) {
    ASSERT_EQ(future->wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future->get().status, UpdateStatus::cancelled) << future->get().version;
    EXPECT_TRUE(future->get().error);
  }
  EXPECT_EQ(called_back, 2);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(test::read_file(program) == in_place);
}

}  // namespace
}  // namespace tarvolen
