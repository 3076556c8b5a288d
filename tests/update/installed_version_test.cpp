// What the swap takes to be in place (the last of the release's rules,
// update/release_rules.h), and the one wait of a swap: the version record
// of the file at the program's name decides, so a genuine older release
// replayed now is refused; a file in place that cannot be read refuses the
// swap; the lock file's install note counts only for an unmarked program and only
// from a lock file no one else may write; and the wait for the update lock
// ends at shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_services.h"
#include "platform/large_buffer.h"
#include "platform/runtime.h"
#include "tests/support/http_server.h"
#include "tests/support/system.h"
#include "tests/update/fault_file_services.h"
#include "tests/update/release_files.h"
#include "tests/update/swap_files.h"
#include "tests/update/test_signer.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/install_dir.h"
#include "update/swap.h"
#include "update/update.h"
#include "update/update_task.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A disposable program at `exe`, which the services report as the running
// one, and an Updater that swaps it.
struct Installed {
  test::TempDir tmp;
  fs::path exe = tmp.path() / "tarvolen";
  test::FaultFileServices files;
  std::unique_ptr<Runtime> runtime = std::move(Runtime::build(1).value());
  Updater updater{*runtime, std::string(64, '0'), make_http_client(), files};

  explicit Installed(const std::string& program) {
    test::write_file(exe, program, 0755);
    files.executable = exe;
  }

  // As the download hands a release on: its bytes and their digest.
  Result<void> offer(const std::string& version, const std::string& bytes) {
    VerifiedRelease release{LargeBuffer(), test::sha256_of(bytes)};
    if (auto held = release.bytes.append(test::bytes_of(bytes)); !held) return held;
    testing::internal::CaptureStdout();
    Result<void> swapped = swap_in(updater, version, release, test::sha256_of(bytes));
    testing::internal::GetCapturedStdout();
    return swapped;
  }
};

// The program in place carries 1.1.0; each release is offered truthfully
// (its record and the offer agree, as the download has checked).
TEST(InstalledVersion, AReleaseNotNewerThanTheRecordInPlaceIsRefused) {
  struct Case {
    const char* name;
    std::string in_place, version, release;
    std::string failure;  // empty: swapped in
  };
  const std::vector<Case> cases = {
      {"an older genuine release", test::marked_release("1.1.0"), "1.0.0", test::marked_release("1.0.0"),
       "A newer version (v1.1.0) is already in place"},
      {"a newer release", test::marked_release("1.1.0"), "1.2.0", test::marked_release("1.2.0"), ""},
      {"the same version", test::marked_release("1.1.0"), "1.1.0", test::marked_release("1.1.0"),
       "A newer version (v1.1.0) is already in place"},
      {"the same version written otherwise", test::marked_release("1.1.0"), "v1.1", test::marked_release("1.1.0"),
       "A newer version (v1.1.0) is already in place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed(c.in_place);
    const auto swapped = installed.offer(c.version, c.release);
    if (c.failure.empty()) {
      ASSERT_TRUE(swapped) << swapped.error().message;
      EXPECT_TRUE(test::read_file(installed.exe) == c.release);
    } else {
      ASSERT_FALSE(swapped);
      EXPECT_EQ(swapped.error().message, c.failure);
      // Nothing changes: the program, and no backup or staging file.
      EXPECT_TRUE(test::read_file(installed.exe) == c.in_place);
      EXPECT_EQ(test::names_in(installed.tmp.path()), (std::set<std::string>{"tarvolen", ".tarvolen.update.lock"}));
    }
  }
}

// When the record of the file in place cannot be read, the swap is refused
// with the path and the cause, and nothing changes: a file that cannot be
// opened, one shortened while it is read (read, never mapped: the process
// goes on), one with two records, and one without a record that no trusted
// install note names.
TEST(InstalledVersion, AFileInPlaceThatCannotBeReadRefusesTheSwap) {
  struct Case {
    const char* name;
    std::string in_place;
    std::function<void(Installed&)> arrange;
    std::string why;
  };
  const std::string program = test::marked_release("1.1.0");
  const std::vector<Case> cases = {
      {"it cannot be opened", program,
       [](Installed& installed) {
         installed.files.before = [](test::FileStep step) -> std::optional<Error> {
           if (step == test::FileStep::open_reader) return Error("Permission denied (os error 13)");
           return std::nullopt;
         };
       },
       "Permission denied (os error 13)"},
      {"it is shortened while it is read", program,
       [](Installed& installed) {
         installed.files.after = [&installed](test::FileStep step) {
           if (step == test::FileStep::open_reader) fs::resize_file(installed.exe, 30);
         };
       },
       "cannot read the ELF header: the file ended at byte 30, before the 64 bytes at offset 0: it changed while it "
       "was read"},
      {"it has two records",
       test::elf_file({.desc = std::string("1.1.0\0", 6), .second_desc = std::string("1.1.0\0", 6)}), [](Installed&) {},
       "two version records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed(c.in_place);
    c.arrange(installed);
    const auto swapped = installed.offer("1.2.0", test::marked_release("1.2.0"));
    installed.files.before = nullptr;
    installed.files.after = nullptr;
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message,
              "Cannot read the version record of the program in place " + display_path(installed.exe) + ": " + c.why);
    EXPECT_EQ(test::names_in(installed.tmp.path()), (std::set<std::string>{"tarvolen", ".tarvolen.update.lock"}));
  }
}

// The record in the file outweighs what the lock file says: a newer program
// put there since is respected, an older one put back by hand may be updated
// again.
TEST(InstalledVersion, TheFileInPlaceOutweighsEveryOtherAccount) {
  Installed installed(test::marked_release("1.1.0"));
  ASSERT_TRUE(installed.offer("2.0.0", test::marked_release("2.0.0")));
  test::write_file(installed.exe, test::marked_release("1.1.0"), 0755);
  EXPECT_TRUE(installed.offer("1.2.0", test::marked_release("1.2.0")));
}

// The install note names what was put in place as its record does: an
// offer of "v1.2.0" notes "1.2.0" (the record rule's one leading "v" aside).
TEST(InstalledVersion, TheInstallNoteNamesTheVersionAsTheRecordDoes) {
  Installed installed(test::marked_release("1.1.0"));
  ASSERT_TRUE(installed.offer("v1.2.0", test::marked_release("1.2.0")));
  auto lock = take_update_lock(real_file_services(), installed.exe, 0ms);
  ASSERT_TRUE(lock) << full_form(lock.error());
  const std::optional<InstallNote> note = lock->trusted_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->version, "1.2.0");
}

// For a program without a record, only the install note of the last update
// (0.3.0, with the program's digest) says what is in place, and only while
// nobody else may write the lock file: anyone who may write the folder could
// have written it. Without a record it can believe, the swap is refused.
TEST(InstalledVersion, TheInstallNoteCountsOnlyFromALockFileNoOneElseMayWrite) {
  const std::string program = "unmarked program, put in place as 0.3.0";
  struct Case {
    const char* name;
    bool others_may_write;
    std::string offered;
    std::string failure;  // empty: swapped in
  };
  const std::string unknown =
      "carries no version record, and no trusted install note names it: a downgrade cannot be ruled out";
  const std::vector<Case> cases = {
      {"an older release, the record trusted", false, "0.2.0", "A newer version (v0.3.0) is already in place"},
      {"a newer release, the record trusted", false, "0.4.0", ""},
      {"a newer release, the record not trusted", true, "0.4.0", unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed(program);
    {
      auto lock = take_update_lock(real_file_services(), installed.exe, 0ms);
      ASSERT_TRUE(lock) << full_form(lock.error());
      ASSERT_TRUE(lock->write_note({"0.3.0", test::sha256_of(program)}));
    }
    if (c.others_may_write) test::let_everyone_write(update_lock_path(installed.exe));

    const auto swapped = installed.offer(c.offered, test::marked_release(c.offered));
    if (c.failure.empty()) {
      EXPECT_TRUE(swapped) << swapped.error().message;
    } else {
      ASSERT_FALSE(swapped);
      EXPECT_NE(swapped.error().message.find(c.failure), std::string::npos) << swapped.error().message;
      EXPECT_TRUE(test::read_file(installed.exe) == program);
    }
  }
}

// A task that stops before the swap still cleans up, under the lock, what
// ended processes left: a failed download (taking the lock only if it is
// free at once) and a release refused as older alike. A lock held by
// another update keeps the failed download from cleaning up, not from
// ending.
TEST(InstalledVersion, ATaskThatStopsBeforeTheSwapStillRemovesLeftovers) {
  const test::TestSigner signer;
  const std::string older = test::marked_release("1.0.0");
  struct Case {
    const char* what;
    test::HttpReply reply;
    bool lock_held_elsewhere;
    bool leftover_stays;
  };
  const std::string digest = test::sha256_of(older);
  const Case cases[] = {
      {"failed download", {.status_line = "HTTP/1.1 404 Not Found"}, false, false},
      {"failed download, lock held elsewhere", {.status_line = "HTTP/1.1 404 Not Found"}, true, true},
      {"release refused as older", {.body = test::HttpBody::of(older)}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installed installed(test::marked_release("1.1.0"));
    const fs::path leftover = installed.tmp.path() / ".update_new_77.tmp";
    test::write_file(leftover, "a staging file left by a killed process");
    installed.files.running = [](std::uint64_t pid) { return pid != 77; };
    LockResult held = std::unexpected(Error("not taken"));
    if (c.lock_held_elsewhere) {
      held = take_update_lock(real_file_services(), installed.exe, 0ms);
      ASSERT_TRUE(held) << full_form(held.error());
    }
    test::HttpServer server(c.reply);
    auto updater =
        std::make_shared<Updater>(*installed.runtime, signer.public_hex(), make_http_client(), installed.files);

    if (c.reply.status_line.ends_with("200 OK")) {
      // As the task hands a verified release on (the download's own checks
      // know only this system's programs).
      const auto swapped = installed.offer("1.0.0", older);
      ASSERT_FALSE(swapped);
      EXPECT_EQ(swapped.error().message, "A newer version (v1.1.0) is already in place");
    } else {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      run_update_task(updater, UpdateMetadata{"1.0.0", server.url(), digest, signer.sign_hex(digest), false}, {});
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "[OTA UPDATER] Background download failed: Update server returned HTTP error: 404 Not Found\n");
    }
    EXPECT_EQ(fs::exists(leftover), c.leftover_stays);
    EXPECT_TRUE(test::read_file(installed.exe) == test::marked_release("1.1.0"));
  }
}

// One download at a time per Updater: while the first task's body is on
// its way (the server stalls it), a second task sends no request; once the
// first ends (stopped here), the second goes ahead. Peak memory is then one
// body, whatever the number of offers (bench/memory.sh measures it).
TEST(InstalledVersion, ASecondTaskWaitsForTheFirstDownloadBeforeItsRequest) {
  Installed installed("unmarked program");
  const test::TestSigner signer;
  test::HttpServer stalled(
      {.body = test::HttpBody::pattern(1 << 20), .body_limit = 1000, .ending = test::Ending::stall});
  test::HttpServer second({.status_line = "HTTP/1.1 404 Not Found"});
  auto updater =
      std::make_shared<Updater>(*installed.runtime, signer.public_hex(), make_http_client(), installed.files);
  const std::string digest = std::string(64, '0');

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::stop_source stop_first;
  std::jthread first([&] {
    run_update_task(updater, UpdateMetadata{"0.2.0", stalled.url(), digest, signer.sign_hex(digest), false},
                    stop_first.get_token());
  });
  ASSERT_TRUE(stalled.wait_for_requests(1, 60s));
  std::jthread later([&] {
    run_update_task(updater, UpdateMetadata{"0.3.0", second.url(), digest, signer.sign_hex(digest), false}, {});
  });
  // However long it is given, the second sends nothing while the first holds
  // its turn.
  EXPECT_FALSE(second.wait_for_requests(1, 500ms));
  stop_first.request_stop();
  first.join();
  EXPECT_TRUE(second.wait_for_requests(1, 60s));
  later.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[OTA UPDATER] Background download failed: Update server returned HTTP error: 404 Not Found\n");
}

// Another holder keeps the update lock; the task, its download verified,
// waits for it (up to 30 s) until the runtime shuts down, and then ends at
// once and silently, touching nothing.
TEST(InstalledVersion, TheWaitForTheUpdateLockEndsAtShutdown) {
  const std::string program = test::release_for_this_system("0.1.0");
  Installed installed(program);
  std::promise<void> waiting;
  installed.files.before = [&waiting, called = false](test::FileStep step) mutable -> std::optional<Error> {
    if (step == test::FileStep::open_lock_file && !called) {
      called = true;
      waiting.set_value();
    }
    return std::nullopt;
  };
  auto held = take_update_lock(real_file_services(), installed.exe, 0ms);
  ASSERT_TRUE(held) << full_form(held.error());

  const test::TestSigner signer;
  const std::string release = test::release_for_this_system("0.2.0");
  test::HttpServer server({.body = test::HttpBody::of(release)});
  const std::string sha256 = test::sha256_of(release);
  auto updater =
      std::make_shared<Updater>(*installed.runtime, signer.public_hex(), make_http_client(), installed.files);
  ASSERT_EQ(updater->state().lock_wait, update_lock_wait);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  offer_update(updater, UpdateMetadata{"0.2.0", server.url(), sha256, signer.sign_hex(sha256), false});
  const bool reached = waiting.get_future().wait_for(60s) == std::future_status::ready;
  const auto asked = std::chrono::steady_clock::now();
  installed.runtime->shutdown();
  const auto ended = std::chrono::steady_clock::now() - asked;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(reached) << out << err;
  // Well before the lock wait's 30 s would have run out.
  EXPECT_LT(ended, update_lock_wait / 2);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out.find("swap successful"), std::string::npos) << out;
  EXPECT_TRUE(test::read_file(installed.exe) == program);
}

}  // namespace
}  // namespace tarvolen
