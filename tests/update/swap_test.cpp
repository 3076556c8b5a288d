#include "update/swap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <system_error>
#include <thread>

#include "platform/ascii.h"
#include "platform/file_services.h"
#include "platform/utf8.h"
#include "tests/support/process.h"
#include "tests/support/system.h"
#include "tests/update/fault_file_services.h"
#include "tests/update/swap_files.h"
#include "update/install_dir.h"
#include "update/update.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;
using test::FileStep;

const std::string old_program = "previous executable";
const std::string new_program = "new executable, v0.2.0";
const std::string earlier_backup = "backup left by an earlier update";

// The system's text for a failure: in full on POSIX; on Windows only the
// "(os error N)" it ends with, since Windows and wine word it differently.
std::string os_text(int posix_code, unsigned windows_code) {
  if (test::running_on_windows()) return "(os error " + std::to_string(windows_code) + ")";
  return std::generic_category().message(posix_code) + " (os error " + std::to_string(posix_code) + ")";
}
std::string os_text(int posix_code) { return os_text(posix_code, 0); }

// Windows' codes for the faults the tests cause.
constexpr unsigned file_not_found = 2;
constexpr unsigned access_denied = 5;

// `actual` says `expected`, a text that may hold an os_text.
bool says(const std::string& actual, const std::string& expected) {
  const auto code = expected.find("(os error ");
  if (!test::running_on_windows() || code == std::string::npos) return actual == expected;
  return actual.starts_with(expected.substr(0, code)) && actual.ends_with(expected.substr(code));
}

// A directory with a disposable "executable" for process 4242, which the
// services report as the running one.
struct SwapDir {
  test::TempDir tmp;
  fs::path exe = tmp.path() / "tarvolen";
  fs::path backup = tmp.path() / "tarvolen.old";
  fs::path staging = tmp.path() / ".update_new_4242.tmp";
  test::FaultFileServices files;

  explicit SwapDir(bool with_earlier_backup = true) {
    test::write_file(exe, old_program, 0751);
    if (with_earlier_backup) test::write_file(backup, earlier_backup);
    files.executable = exe;
    files.pid = 4242;
  }

  // Runs one update's file steps, the clean-up and the swap, and returns
  // what the swap printed on standard output.
  std::pair<Result<void>, std::string> apply(const std::string& expected_sha256,
                                             const std::string& bytes = new_program) {
    testing::internal::CaptureStdout();
    remove_leftovers(files, tmp.path());
    Result<void> result = apply_update(files, test::bytes_of(bytes), expected_sha256);
    return {result, testing::internal::GetCapturedStdout()};
  }
};

struct PlacementCase {
  const char* what;
  std::string exe_name;
  bool earlier_backup;
  std::string backup_name;
};

// For the test's name in listings, not an address.
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.what; }

class SwapPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(SwapPlacement, PutsTheNewFileInPlaceAndKeepsThePreviousOne) {
  const PlacementCase& c = GetParam();
  if (c.exe_name.ends_with('\xff') && test::running_on_windows()) {
    GTEST_SKIP() << "Windows reads the byte in its code page: a file name that is not valid Unicode cannot be "
                    "written as bytes";
  }
  SwapDir dir(false);
  dir.exe = dir.tmp.path() / c.exe_name;
  fs::rename(dir.tmp.path() / "tarvolen", dir.exe);
  dir.files.executable = dir.exe;
  if (c.earlier_backup) test::write_file(dir.tmp.path() / c.backup_name, earlier_backup);
  unsigned staging_mode = 0;
  dir.files.after = [&](FileStep step) {
    if (step == FileStep::write_file) staging_mode = test::mode_of(dir.staging);
  };

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  // Printed escaped: a name that is not UTF-8 shows its bytes as "\xNN".
  EXPECT_EQ(out, "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                     escape_controls(display_path(dir.exe)) + "\n");
  EXPECT_EQ(test::read_file(dir.exe), new_program);
  if (!test::running_on_windows()) {  // no permission bits there
    EXPECT_EQ(staging_mode, 0600u) << "nobody else may open the staging file while it is filled";
    EXPECT_EQ(test::mode_of(dir.exe), 0751u) << "the new file can be started like the previous one";
  }
  EXPECT_EQ(test::read_file(dir.tmp.path() / c.backup_name), old_program);
  // Nothing else is left: no staging file, no temporary backup name.
  EXPECT_EQ(test::names_in(dir.tmp.path()), (std::set<std::string>{c.exe_name, c.backup_name}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SwapPlacement,
                         testing::Values(PlacementCase{"FirstUpdate", "tarvolen", false, "tarvolen.old"},
                                         PlacementCase{"EarlierBackupReplaced", "tarvolen", true, "tarvolen.old"},
                                         // Its own name's bytes: another program's "app.old" is not touched.
                                         PlacementCase{"NameNotValidUtf8", "tarvolen\xff", false, "tarvolen\xff.old"}),
                         [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.what; });

// Where the backup cannot be a link (a file system without them, or
// fs.protected_hardlinks for a user who does not own the program), it is a
// copy, owner-only from its creation: no other user can read a protected
// program's bytes while they are copied. It gets the program's bits once
// complete.
TEST(Swap, ABackupCopyIsOwnerOnlyUntilItIsComplete) {
  if (!real_file_services().renames_over_running_programs()) {
    GTEST_SKIP() << "the program itself is renamed to its backup here: nothing is copied";
  }
  SwapDir dir;
  dir.files.before = [](FileStep step) -> std::optional<Error> {
    if (step == FileStep::link_file) return Error(os_text(EPERM));
    return std::nullopt;
  };
  unsigned copy_mode = 0;
  dir.files.after = [&](FileStep step) {
    if (step == FileStep::copy_file) copy_mode = test::mode_of(kept_backup_path(dir.tmp.path(), 4242));
  };

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  EXPECT_EQ(copy_mode, 0600u);
  EXPECT_EQ(test::mode_of(dir.backup), 0751u);
  EXPECT_EQ(test::read_file(dir.backup), old_program);
}

// Windows: the new program keeps the entries the previous one's access list
// holds of its own (here one that lets everyone write it), beside those it
// inherits from the folder itself. (POSIX: install_dir_posix_test.cpp.)
TEST(Swap, TheNewProgramKeepsThePreviousProgramsOwnAccessListEntries) {
  if (!test::running_on_windows()) GTEST_SKIP() << "Windows' access lists; POSIX ones are tried as a second user";
  SwapDir dir;
  test::let_everyone_write(dir.exe);
  const std::string before = test::access_list_text(dir.exe);
  if (test::running_under_wine() && before.find(";;;WD)") == std::string::npos) {
    GTEST_SKIP() << "wine does not show an entry given to a file's access list (it shows \"" << before
                 << "\", built from the Unix file's mode bits), so whether the new program keeps it cannot be seen";
  }

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  EXPECT_EQ(test::access_list_text(dir.exe), before);
}

// Windows: the staging file is owner-only from its creation (a list of its
// own granting this user alone: nobody else opens the new program while it
// is written) until, complete, it has exactly the previous program's list.
// (POSIX: SwapPlacement sees it 0600 until then.)
TEST(Swap, TheStagingFileIsOwnerOnlyUntilItHasThePreviousProgramsAccessList) {
  if (!test::running_on_windows()) GTEST_SKIP() << "POSIX: SwapPlacement sees the staging file 0600 until complete";
  SwapDir dir;
  test::let_everyone_write(dir.exe);
  const std::string program_list = test::access_list_text(dir.exe);
  ASSERT_NE(program_list, test::owner_only_access_list_text());
  std::string written, given;
  dir.files.after = [&](FileStep step) {
    if (step == FileStep::write_file) written = test::access_list_text(dir.staging);
    if (step == FileStep::copy_access) given = test::access_list_text(dir.staging);
  };

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  EXPECT_EQ(written, test::owner_only_access_list_text());
  EXPECT_EQ(given, program_list);
  if (test::running_under_wine()) {
    GTEST_SKIP() << "wine shows the staging file's list as \"" << written
                 << "\", built from the Unix file's mode bits (never protected, SYSTEM always granted): that it "
                    "inherits nothing from the folder cannot be seen here, only that it grants no one else until "
                    "it has the previous program's";
  }
}

TEST(Swap, ComparesTheExpectedDigestAsGiven) {
  const std::string digest = test::sha256_of(new_program);
  const std::string upper = ascii_upper(digest);

  SwapDir accepted;
  auto [ok, ok_out] = accepted.apply(upper);
  EXPECT_TRUE(ok);
  EXPECT_EQ(test::read_file(accepted.exe), new_program);

  // The download trims the text before comparing; the swap does not.
  SwapDir refused;
  auto [result, out] = refused.apply(digest + " ");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Binary swap aborted: SHA-256 digest mismatch. Expected: " + digest + "\u2420, Got: " + digest);
  EXPECT_EQ(out, "");
  EXPECT_EQ(test::read_file(refused.exe), old_program);
  EXPECT_EQ(test::read_file(refused.backup), earlier_backup);
  EXPECT_EQ(test::names_in(refused.tmp.path()), (std::set<std::string>{"tarvolen", "tarvolen.old"}));

  SwapDir other_file;
  auto [wrong, wrong_out] = other_file.apply(digest, "tampered bytes");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Binary swap aborted: SHA-256 digest mismatch. Expected: " + digest +
                                       ", Got: " + test::sha256_of("tampered bytes"));
}

// What a path holds after a failure.
enum class Holds { old_program, new_program, earlier_backup, directory, nothing };

Holds holds(const fs::path& path) {
  if (fs::is_directory(path)) return Holds::directory;
  auto text = test::read_file(path);
  if (!text) return Holds::nothing;
  if (*text == old_program) return Holds::old_program;
  if (*text == new_program) return Holds::new_program;
  if (*text == earlier_backup) return Holds::earlier_backup;
  ADD_FAILURE() << path << " holds something unexpected";
  return Holds::nothing;
}

// No failure leaves a staging file behind that it could remove: it is as
// large as a release.
TEST(Swap, EachFailureReportsItsStepAndLeavesTheFilesSafe) {
  auto inject = [](FileStep at, std::string text) {
    return [at, text](FileStep s) -> std::optional<Error> {
      if (s == at) return Error(text);
      return std::nullopt;
    };
  };
  struct Case {
    const char* what;
    std::function<void(SwapDir&)> arrange;
    std::string message;
    std::string cause;  // empty: none
    Holds exe, backup, staging;
  };
  const std::string swap_failed = "Failed to swap new binary into place, rolled back: ";
  const Case cases[] = {
      {"executable path unknown",
       [&](SwapDir& d) { d.files.before = inject(FileStep::current_executable, "no such process image"); },
       "Failed to resolve current running executable path", "no such process image", Holds::old_program,
       Holds::earlier_backup, Holds::nothing},
      {"executable path without a directory", [](SwapDir& d) { d.files.executable = "tarvolen"; },
       "Cannot determine parent directory of current executable", "", Holds::old_program, Holds::earlier_backup,
       Holds::nothing},
      // Tests may run as root, where permission bits stop no write: a
      // directory in the staging file's place does.
      {"staging path cannot be written", [](SwapDir& d) { fs::create_directory(d.staging); },
       "Failed to write new binary to staging path", os_text(EISDIR, access_denied), Holds::old_program,
       Holds::earlier_backup, Holds::directory},
      {"access cannot be given", [&](SwapDir& d) { d.files.before = inject(FileStep::copy_access, os_text(EPERM)); },
       "Failed to write new binary to staging path",
       "cannot give the staging file the access of the running executable", Holds::old_program, Holds::earlier_backup,
       Holds::nothing},
      {"backup name taken by a directory",
       [](SwapDir& d) {
         fs::remove(d.backup);
         fs::create_directory(d.backup);
         test::write_file(d.backup / "keep", "x");
       },
       "Failed to rename currently running executable to .old", "a folder has the backup's name", Holds::old_program,
       Holds::directory, Holds::nothing},
      {"final rename fails, rollback works",
       [](SwapDir& d) {
         // The staging file vanishes just before the rename: a real failure.
         d.files.before = [&d](FileStep s) -> std::optional<Error> {
           if (s == FileStep::rename_replace) fs::remove(d.staging);
           return std::nullopt;
         };
       },
       // The earlier backup survives where the swap had not yet replaced it
       // (POSIX); Windows gave its name to the executable, now back in place.
       swap_failed + os_text(ENOENT, file_not_found), os_text(ENOENT, file_not_found), Holds::old_program,
       test::running_on_windows() ? Holds::nothing : Holds::earlier_backup, Holds::nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SwapDir dir;
    c.arrange(dir);
    auto [result, out] = dir.apply(test::sha256_of(new_program));
    ASSERT_FALSE(result);
    EXPECT_TRUE(says(result.error().message, c.message)) << result.error().message;
    if (c.cause.empty()) {
      EXPECT_EQ(result.error().cause, nullptr);
    } else {
      ASSERT_NE(result.error().cause, nullptr);
      EXPECT_TRUE(says(result.error().cause->message, c.cause)) << result.error().cause->message;
    }
    EXPECT_EQ(out, "");
    EXPECT_EQ(holds(dir.exe), c.exe);
    EXPECT_EQ(holds(dir.backup), c.backup);
    EXPECT_EQ(holds(dir.staging), c.staging);
    EXPECT_FALSE(fs::exists(dir.tmp.path() / ".update_old_4242.tmp"));
  }
}

// When the final rename and the rollback both fail, no file is given up:
// the staging file stays, and the message names where the previous program
// and the new one are, so that a person can put either back. On Windows the
// program's own name is then empty.
TEST(Swap, AFailedRollbackKeepsBothFilesAndNamesThem) {
  SwapDir dir;
  // Windows renames the program away first (its backup), then the staging
  // file in, and back; POSIX renames only the staging file, and a rollback
  // removes the backup's temporary link.
  const bool renames_away = !real_file_services().renames_over_running_programs();
  const int final_rename = renames_away ? 2 : 1;
  dir.files.before = [&, renames = 0](FileStep s) mutable -> std::optional<Error> {
    if (s == FileStep::rename_replace && ++renames == final_rename) return Error(os_text(ETXTBSY));
    if (renames >= final_rename && (s == FileStep::rename_replace || s == FileStep::remove_file)) {
      return Error(os_text(EIO));
    }
    return std::nullopt;
  };
  // The name the previous program was kept under: the backup itself on
  // Windows, a temporary link beside it on POSIX.
  const fs::path kept = renames_away ? dir.backup : kept_backup_path(dir.tmp.path(), 4242);

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_FALSE(result);
  EXPECT_TRUE(says(result.error().message, "Failed to swap new binary into place and to roll back: " +
                                               os_text(ETXTBSY) + ". The previous program is " + display_path(kept) +
                                               " and the new one is " + display_path(dir.staging)))
      << result.error().message;
  EXPECT_EQ(holds(kept), Holds::old_program);
  EXPECT_EQ(holds(dir.staging), Holds::new_program);
  EXPECT_EQ(holds(dir.exe), test::running_on_windows() ? Holds::nothing : Holds::old_program);
  if (!test::running_on_windows()) {
    EXPECT_EQ(holds(dir.backup), Holds::earlier_backup);
  }
}

// A backup name that is already a link to the program (a swap killed after
// making it, or a copy made by hand): the swap leaves no temporary name.
TEST(Swap, ABackupAlreadyLinkedToTheProgramLeavesNoTemporaryName) {
  SwapDir dir;
  fs::remove(dir.backup);
  std::error_code error;
  fs::create_hard_link(dir.exe, dir.backup, error);
  if (error) GTEST_SKIP() << "cannot make a hard link here: " << error.message();

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  EXPECT_EQ(holds(dir.exe), Holds::new_program);
  EXPECT_EQ(holds(dir.backup), Holds::old_program);
  EXPECT_EQ(test::names_in(dir.tmp.path()), (std::set<std::string>{"tarvolen", "tarvolen.old"}));
}

// Backups that took a numbered name while the backup name was held
// (Windows) are stale once a swap has kept a newer one: they go, unless
// still held. Where the program never makes them (POSIX), every name of that
// shape is someone else's and stays: another program's, "tarvolen.2"'s
// backup, an administrator's dated copy. Names that only look alike, a
// folder and a link stay everywhere.
TEST(Swap, RemovesOnlyTheNumberedBackupsItMakes) {
  SwapDir dir;
  const std::set<std::string> numbered = {"tarvolen.1.old", "tarvolen.27.old", "tarvolen.20240101.old"};
  const std::set<std::string> not_numbered = {"tarvolen.x.old", "tarvolen..old", "other.1.old", "tarvolen.1.old.1",
                                              "tarvolen.01.old"};
  for (const auto& names : {numbered, not_numbered}) {
    for (const std::string& name : names) test::write_file(dir.tmp.path() / name, "backup");
  }
  fs::create_directory(dir.tmp.path() / "tarvolen.5.old");
  std::error_code no_link;
  fs::create_symlink(dir.tmp.path() / "other.1.old", dir.tmp.path() / "tarvolen.9.old", no_link);

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  std::set<std::string> expected = {"tarvolen", "tarvolen.old", "tarvolen.5.old"};
  expected.insert(not_numbered.begin(), not_numbered.end());
  if (real_file_services().renames_over_running_programs()) expected.insert(numbered.begin(), numbered.end());
  if (!no_link) expected.insert("tarvolen.9.old");
  EXPECT_EQ(test::names_in(dir.tmp.path()), expected);
  EXPECT_EQ(holds(dir.backup), Holds::old_program);
  EXPECT_EQ(test::read_file(dir.tmp.path() / "other.1.old"), "backup");
}

// Temporary files of swaps that were killed half way: those of ended
// processes go before the next swap stages, those of running processes stay,
// and so does everything not named as a swap names its files.
TEST(Swap, RemovesTheLeftoversOfEndedProcessesOnly) {
  SwapDir dir;
  const std::set<std::string> ended = {".update_new_77.tmp", ".update_old_77.tmp", ".update_old_77_2.tmp",
                                       ".update_old_4242_1.tmp"};  // our own, from an earlier update
  const std::set<std::string> running = {".update_new_88.tmp", ".update_old_88.tmp", ".update_old_88_1.tmp"};
  const std::set<std::string> not_ours = {".update_new_077.tmp",  ".update_new_x.tmp",   "update_new_77.tmp",
                                          ".update_new_77.tmp.1", ".update_old_77_.tmp", ".update_new_.tmp"};
  for (const auto& names : {ended, running, not_ours}) {
    for (const std::string& name : names) test::write_file(dir.tmp.path() / name, "leftover");
  }
  std::set<std::uint64_t> asked;
  dir.files.running = [&asked](std::uint64_t pid) {
    asked.insert(pid);
    return pid == 88;
  };

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  std::set<std::string> expected = {"tarvolen", "tarvolen.old"};
  expected.insert(running.begin(), running.end());
  expected.insert(not_ours.begin(), not_ours.end());
  EXPECT_EQ(test::names_in(dir.tmp.path()), expected);
  EXPECT_EQ(asked, (std::set<std::uint64_t>{77, 88}));

  // A folder that cannot be listed keeps its leftovers for a later swap; the
  // swap itself goes on.
  SwapDir unlisted;
  test::write_file(unlisted.tmp.path() / ".update_new_77.tmp", "leftover");
  unlisted.files.running = [](std::uint64_t) { return false; };
  unlisted.files.before = [](FileStep step) -> std::optional<Error> {
    if (step == FileStep::list_directory) return Error("Permission denied (os error 13)");
    return std::nullopt;
  };
  auto [listed_result, listed_out] = unlisted.apply(test::sha256_of(new_program));
  ASSERT_TRUE(listed_result) << full_form(listed_result.error());
  EXPECT_EQ(test::names_in(unlisted.tmp.path()),
            (std::set<std::string>{"tarvolen", "tarvolen.old", ".update_new_77.tmp"}));
}

// Another program (an antivirus scanner, an indexer) holding one of the
// swap's files for a moment does not fail the swap: Windows file calls wait
// such a hold out, up to held_file_retry_bound. A hold past that fails
// cleanly: a whole program under the executable's name, no staging file. A
// backup that stays held does not block the update: the new backup takes a
// name beside it.
struct HoldCase {
  const char* what;
  enum class File { executable, backup, staging } file;
  std::chrono::milliseconds duration;
  std::string message;  // empty: the swap succeeds
  Holds exe, backup, staging;
  bool windows_only;  // what only a Windows hold can cause
};

void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.what; }

class SwapHeldFile : public testing::TestWithParam<HoldCase> {};

TEST_P(SwapHeldFile, WaitsOutABriefHoldAndFailsCleanlyPastTheBound) {
  const HoldCase& c = GetParam();
  if (c.windows_only && !test::running_on_windows()) {
    GTEST_SKIP() << "an open file never stands in the way of a rename or a deletion on this system";
  }
  SwapDir dir;
  std::optional<test::FileHold> hold;
  if (c.file == HoldCase::File::staging) {
    // From the moment the staging file exists.
    dir.files.after = [&](FileStep step) {
      if (step == FileStep::write_file) hold.emplace(dir.staging, c.duration);
    };
  } else {
    hold.emplace(c.file == HoldCase::File::executable ? dir.exe : dir.backup, c.duration);
  }

  auto [result, out] = dir.apply(test::sha256_of(new_program));
  hold.reset();

  if (c.message.empty()) {
    ASSERT_TRUE(result) << full_form(result.error());
  } else {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
    // The system's own word for the hold.
    EXPECT_THAT(full_form(result.error()), testing::HasSubstr("(os error 32)"));
  }
  EXPECT_EQ(holds(dir.exe), c.exe);
  EXPECT_EQ(holds(dir.backup), c.backup);
  EXPECT_EQ(holds(dir.staging), c.staging);
  if (c.file == HoldCase::File::backup && c.windows_only) {
    EXPECT_EQ(holds(dir.tmp.path() / "tarvolen.1.old"), Holds::old_program);
  }
}

using std::chrono::milliseconds;
constexpr milliseconds brief{700};
// Longer than one call's retries, shorter than two calls' (the final
// rename's and the rollback's removal of the staging file).
constexpr milliseconds past_bound = held_file_retry_bound + milliseconds(1000);

INSTANTIATE_TEST_SUITE_P(Holds, SwapHeldFile,
                         testing::Values(HoldCase{"ExecutableHeldBriefly", HoldCase::File::executable, brief, "",
                                                  Holds::new_program, Holds::old_program, Holds::nothing, false},
                                         HoldCase{"BackupHeldBriefly", HoldCase::File::backup, brief, "",
                                                  Holds::new_program, Holds::old_program, Holds::nothing, false},
                                         HoldCase{"StagingHeldBriefly", HoldCase::File::staging, brief, "",
                                                  Holds::new_program, Holds::old_program, Holds::nothing, false},
                                         HoldCase{"ExecutableHeldPastTheBound", HoldCase::File::executable, past_bound,
                                                  "Failed to rename currently running executable to .old",
                                                  Holds::old_program, Holds::nothing, Holds::nothing, true},
                                         HoldCase{"StagingHeldPastTheBound", HoldCase::File::staging, past_bound,
                                                  "Failed to swap new binary into place, rolled back: ",
                                                  Holds::old_program, Holds::nothing, Holds::nothing, true},
                                         HoldCase{"BackupHeldThroughout", HoldCase::File::backup,
                                                  3 * held_file_retry_bound, "", Holds::new_program,
                                                  Holds::earlier_backup, Holds::nothing, true}),
                         [](const testing::TestParamInfo<HoldCase>& info) { return info.param.what; });

// What no other process causes for a moment is not waited for: a
// directory or a read-only file in the staging file's place fails the swap
// at once, even though here it goes away a moment later (a retry would have
// outlasted it and gone on). A leftover that a scanner holds stays for a
// later swap instead of holding this one up.
struct ObstacleCase {
  const char* what;
  std::function<void(SwapDir&)> place;   // puts the obstacle in place
  std::function<void(SwapDir&)> remove;  // takes it away, a moment into the swap
  bool windows_only;                     // POSIX removes a read-only file at once
};

void PrintTo(const ObstacleCase& c, std::ostream* out) { *out << c.what; }

class SwapObstacle : public testing::TestWithParam<ObstacleCase> {};

TEST_P(SwapObstacle, FailsAtOnceOnWhatNoHoldCauses) {
  const ObstacleCase& c = GetParam();
  if (c.windows_only && !test::running_on_windows()) {
    GTEST_SKIP() << "a read-only file is removed at once here: nothing to fail";
  }
  SwapDir dir;
  c.place(dir);
  std::jthread later([&] {
    std::this_thread::sleep_for(brief);
    c.remove(dir);
  });

  auto [result, out] = dir.apply(test::sha256_of(new_program));
  later.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to write new binary to staging path");
  EXPECT_EQ(holds(dir.exe), Holds::old_program);
  EXPECT_EQ(holds(dir.backup), Holds::earlier_backup);
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, SwapObstacle,
    testing::Values(ObstacleCase{"DirectoryAtTheStagingName", [](SwapDir& d) { fs::create_directory(d.staging); },
                                 [](SwapDir& d) { fs::remove(d.staging); }, false},
                    ObstacleCase{
                        "ReadOnlyFileAtTheStagingName",
                        [](SwapDir& d) {
                          test::write_file(d.staging, "read-only");
                          fs::permissions(d.staging,
                                          fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                          fs::perm_options::remove);
                        },
                        [](SwapDir& d) { fs::permissions(d.staging, fs::perms::owner_write, fs::perm_options::add); },
                        true}),
    [](const testing::TestParamInfo<ObstacleCase>& info) { return info.param.what; });

TEST(Swap, LeavesAHeldLeftoverForALaterSwap) {
  if (!test::running_on_windows()) {
    GTEST_SKIP() << "an open file never stands in the way of a deletion on this system";
  }
  SwapDir dir;
  const fs::path leftover = dir.tmp.path() / ".update_old_77.tmp";
  test::write_file(leftover, "leftover");
  dir.files.running = [](std::uint64_t) { return false; };
  std::optional<test::FileHold> hold(std::in_place, leftover, brief);

  auto [result, out] = dir.apply(test::sha256_of(new_program));
  hold.reset();

  ASSERT_TRUE(result) << full_form(result.error());
  EXPECT_EQ(holds(dir.exe), Holds::new_program);
  EXPECT_EQ(test::read_file(leftover), "leftover");
}

// A folder whose path is longer than Windows' old 260-character limit:
// every file call of the swap still reaches its file.
TEST(Swap, WorksInAFolderWithAPathPastTwoHundredAndSixtyCharacters) {
  SwapDir dir(false);
  fs::path deep = dir.tmp.path();
  while (deep.native().size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  dir.exe = deep / "tarvolen";
  dir.backup = deep / "tarvolen.old";
  dir.staging = deep / ".update_new_4242.tmp";
  fs::rename(dir.tmp.path() / "tarvolen", dir.exe);
  dir.files.executable = dir.exe;

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  EXPECT_EQ(holds(dir.exe), Holds::new_program);
  EXPECT_EQ(holds(dir.backup), Holds::old_program);
  EXPECT_EQ(holds(dir.staging), Holds::nothing);
}

// The liveness test itself, against real processes: this one, and a helper
// that has exited and been waited for.
TEST(Swap, KnowsWhichProcessesAreRunning) {
  const FileServices& files = real_file_services();
  EXPECT_TRUE(files.process_running(files.process_id()));
  auto exited = test::run_process(test::swap_helper_path(), {"pid"});
  ASSERT_EQ(exited.status, 0) << exited.err;
  EXPECT_FALSE(files.process_running(std::stoull(exited.out)));
  EXPECT_FALSE(files.process_running(0));
}

// Links planted at the staging and backup names are replaced as names; the
// files they point to are never written.
class SwapPlantedLink : public testing::TestWithParam<std::string> {};

TEST_P(SwapPlantedLink, NeverWritesThroughALinkPlantedAtItsNames) {
  const std::string& kind = GetParam();
  const auto make_link = [&](const fs::path& to, const fs::path& at, std::error_code& e) {
    if (kind == "HardLink") {
      fs::create_hard_link(to, at, e);
    } else {
      fs::create_symlink(to, at, e);
    }
  };
  SwapDir dir;
  const fs::path staging_target = dir.tmp.path() / "staging-target";
  const fs::path backup_target = dir.tmp.path() / "backup-target";
  test::write_file(staging_target, "not to be written");
  test::write_file(backup_target, "not to be replaced");
  fs::remove(dir.backup);
  std::error_code error;
  make_link(staging_target, dir.staging, error);
  if (error) GTEST_SKIP() << "this system cannot make a " << kind << " here: " << error.message();
  make_link(backup_target, dir.backup, error);
  ASSERT_FALSE(error) << error.message();

  auto [result, out] = dir.apply(test::sha256_of(new_program));

  ASSERT_TRUE(result) << full_form(result.error());
  EXPECT_EQ(test::read_file(staging_target), "not to be written");
  EXPECT_EQ(test::read_file(backup_target), "not to be replaced");
  EXPECT_EQ(test::read_file(dir.exe), new_program);
  EXPECT_FALSE(fs::is_symlink(dir.backup));
  EXPECT_EQ(test::read_file(dir.backup), old_program);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.staging)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SwapPlantedLink, testing::Values("HardLink", "SymbolicLink"),
                         [](const auto& info) { return info.param; });

// A process killed at any point of the swap leaves a whole program under the
// executable's name: the previous one until the final rename, the new one
// from then on. Windows cannot give a running program's name to another file
// in one step: between the two renames the previous program is only under
// the backup name.
TEST(Swap, KilledAtAnyStepLeavesAProgramThatStarts) {
  // Each file step of the swap, in order ("#2": its second call). POSIX
  // links the backup and renames twice: the new file in, the backup to its
  // name. Windows renames twice: the program away, the new file in.
  const bool renames_away = !real_file_services().renames_over_running_programs();
  const std::vector<std::string> steps =
      renames_away ? std::vector<std::string>{"write_file", "copy_access", "rename_replace", "rename_replace#2",
                                              "sync_directory"}
                   : std::vector<std::string>{"write_file",     "copy_access",      "link_file",
                                              "rename_replace", "rename_replace#2", "sync_directory"};
  const std::string final_rename = renames_away ? "rename_replace#2" : "rename_replace";
  for (const std::string& step : steps) {
    for (const char* when : {"kill-before", "kill-after"}) {
      SCOPED_TRACE(std::string(when) + " " + step);
      test::TempDir tmp;
      fs::create_directory(tmp.path() / "app");
      const fs::path exe = tmp.path() / "app" / "tarvolen";
      const std::string previous = test::install_helper(exe);
      const std::string release = test::release_of(previous, "0.2.0");
      test::write_file(tmp.path() / "release.bin", release);

      auto killed = test::run_process(
          exe.string(), {"apply", (tmp.path() / "release.bin").string(), test::sha256_of(release), when, step});
      ASSERT_EQ(killed.term_signal, test::kill_signal) << killed.err;

      const bool after = std::string_view(when) == "kill-after";
      const std::size_t at = std::find(steps.begin(), steps.end(), step) - steps.begin();
      const std::size_t final_at = std::find(steps.begin(), steps.end(), final_rename) - steps.begin();
      const bool replaced = at > final_at || (at == final_at && after);
      // Windows: after the program was renamed away, before the new file
      // took its name.
      const bool in_the_gap = renames_away && ((step == "rename_replace" && after) || (at == final_at && !after));
      const auto now = test::read_file(exe);
      const char* found = !now ? "nothing" : *now == previous ? "previous" : *now == release ? "new" : "a mix";
      EXPECT_STREQ(found, replaced ? "new" : in_the_gap ? "nothing" : "previous");
      if (in_the_gap) {
        EXPECT_TRUE(test::read_file(exe.string() + ".old") == previous);
        continue;
      }
      auto started = test::run_process(exe.string(), {"identify"});
      EXPECT_EQ(started.status, 0);
      EXPECT_EQ(started.out, "swap helper ran\n");
    }
  }
}

// A runnable copy of the helper as app/tarvolen in a directory of its own,
// and releases of it beside the app directory.
struct HelperApp {
  test::TempDir tmp;
  fs::path exe = tmp.path() / "app" / "tarvolen";
  std::string previous;

  HelperApp() {
    fs::create_directory(tmp.path() / "app");
    previous = test::install_helper(exe);
  }
  // Writes release `version` and returns its bytes.
  std::string release(const std::string& version) {
    std::string bytes = test::release_of(previous, version);
    test::write_file(file_of(version), bytes);
    return bytes;
  }
  fs::path file_of(const std::string& version) const { return tmp.path() / (version + ".bin"); }
  // The helper's arguments that apply release `version`: its file and digest.
  std::vector<std::string> apply_args(const std::string& version) {
    const std::string bytes = release(version);
    return {file_of(version).string(), test::sha256_of(bytes)};
  }
};

// What a killed swap leaves (its staging file, the size of a release) goes
// at the next swap by another process.
TEST(Swap, ALaterSwapRemovesWhatAKilledOneLeft) {
  HelperApp app;
  const fs::path& exe = app.exe;
  std::vector<std::string> apply = app.apply_args("0.2.0");
  apply.insert(apply.begin(), "apply");

  std::vector<std::string> killed_run = apply;
  killed_run.insert(killed_run.end(), {"kill-after", "write_file"});
  auto killed = test::run_process(exe.string(), killed_run);
  ASSERT_EQ(killed.term_signal, test::kill_signal) << killed.err;
  ASSERT_EQ(test::names_in(exe.parent_path()).size(), 2u) << "the staging file is left beside the program";

  auto later = test::run_process(exe.string(), apply);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(test::names_in(exe.parent_path()), (std::set<std::string>{"tarvolen", "tarvolen.old"}));
}

// After its first update a process runs the file that is now the backup. A
// second update in the same process replaces that backup with the first
// update's file (Windows refuses to delete a running image: it is set aside
// and removed by a swap once the process has ended).
TEST(Swap, ASecondUpdateInTheSameProcessKeepsTheFirstAsTheBackup) {
  HelperApp app;
  const fs::path& exe = app.exe;
  std::vector<std::string> args = {"apply-each"};
  for (const char* version : {"0.2.0", "0.3.0"}) {
    for (std::string& arg : app.apply_args(version)) args.push_back(std::move(arg));
  }
  const std::string second = test::release_of(app.previous, "0.2.0");
  const std::string third = test::release_of(app.previous, "0.3.0");

  auto run = test::run_process(exe.string(), args);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(test::read_file(exe) == third);
  EXPECT_TRUE(test::read_file(exe.string() + ".old") == second);
  std::set<std::string> names = test::names_in(exe.parent_path());
  const auto set_aside = std::erase_if(names, [](const std::string& name) { return name.starts_with(".update_old_"); });
  EXPECT_LE(set_aside, 1u);
  EXPECT_EQ(names, (std::set<std::string>{"tarvolen", "tarvolen.old"}));

  // Another process's swap removes what the ended one set aside.
  std::vector<std::string> apply = app.apply_args("0.4.0");
  apply.insert(apply.begin(), "apply");
  auto later = test::run_process(exe.string(), apply);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_TRUE(test::read_file(exe) == test::release_of(app.previous, "0.4.0"));
  EXPECT_TRUE(test::read_file(exe.string() + ".old") == third);
  EXPECT_EQ(test::names_in(exe.parent_path()), (std::set<std::string>{"tarvolen", "tarvolen.old"}));
}

}  // namespace
}  // namespace tarvolen
