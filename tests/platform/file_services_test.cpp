#include "platform/file_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateFile, IsWrittenWholeForItsOwnerAndNeverOverwritten) {
  test::TempDir dir;
  const fs::path key = dir.path() / "release.key";
  ASSERT_TRUE(write_new_private_file(key, "secret\n"));
  EXPECT_EQ(contents(key), "secret\n");
  // wine keeps no access lists: it reports one made from Unix mode bits.
  if (!test::running_under_wine()) {
    EXPECT_TRUE(test::only_owner_may_access(key));
  }

  auto again = write_new_private_file(key, "other\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "refusing to overwrite existing file " + display_path(key));
  EXPECT_EQ(contents(key), "secret\n");

  auto nowhere = write_new_private_file(dir.path() / "missing" / "release.key", "secret\n");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message, "cannot create " + display_path(dir.path() / "missing" / "release.key"));
  ASSERT_TRUE(nowhere.error().cause);
  EXPECT_NE(nowhere.error().cause->message.find("(os error "), std::string::npos);
}

// A file read through the services comes back whole (read across many
// reads of the system's), and a piece of it at any offset; a piece past the
// end of a file shortened since it was opened is a failure that says so; a
// lock record too long to be one reads as no record.
TEST(FileServices, ReadsAFileWholeOrInPiecesAndReadsAnOverlongRecordAsNone) {
  test::TempDir dir;
  std::string text(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  const fs::path file = dir.path() / "file.bin";
  std::ofstream(file, std::ios::binary) << text;
  const FileServices& files = real_file_services();
  auto read = files.read_file(file);
  ASSERT_TRUE(read) << full_form(read.error());
  EXPECT_EQ(std::string(read->begin(), read->end()), text);
  {
    auto reader = files.open_reader(file);
    ASSERT_TRUE(reader) << full_form(reader.error());
    EXPECT_EQ((*reader)->size(), text.size());
    std::string piece(70000, '?');
    ASSERT_TRUE((*reader)->read_at(200000, std::span(reinterpret_cast<std::uint8_t*>(piece.data()), piece.size())));
    EXPECT_EQ(piece, text.substr(200000, 70000));
    fs::resize_file(file, 1000);
    const auto cut = (*reader)->read_at(990, std::span(reinterpret_cast<std::uint8_t*>(piece.data()), 20));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message,
              "the file ended at byte 1000, before the 20 bytes at offset 990: it changed while it was read");
    EXPECT_FALSE(files.open_reader(dir.path() / "missing.bin"));
  }

  const fs::path exe = dir.path() / "tarvolen";
  auto lock = files.lock_updates(exe, 0ms);
  ASSERT_TRUE(lock) << full_form(lock.error().error);
  ASSERT_TRUE((*lock)->write_record(text));
  EXPECT_EQ((*lock)->read_record().value_or("?"), "");
  ASSERT_TRUE((*lock)->write_record("version 1.2\n"));
  EXPECT_EQ((*lock)->read_record().value_or("?"), "version 1.2\n");
}

// One update of an executable at a time: a second holder waits for the
// first, and gives up with the agreed message when the wait runs out.
TEST(UpdateLock, LetsOneHolderInAtATimeAndKeepsItsRecord) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  const FileServices& files = real_file_services();
  EXPECT_EQ(update_lock_path(exe), dir.path() / ".tarvolen.update.lock");

  auto first = files.lock_updates(exe, 0ms);
  ASSERT_TRUE(first) << full_form(first.error().error);
  EXPECT_EQ((*first)->read_record().value_or("?"), "");
  ASSERT_TRUE((*first)->write_record("version 0.3.0\n"));
  ASSERT_TRUE((*first)->write_record("version 0.2\n"));  // replaces, never appends
  EXPECT_EQ((*first)->read_record().value_or("?"), "version 0.2\n");

  auto second = files.lock_updates(exe, 100ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().end, LockWaitEnd::timed_out);
  EXPECT_EQ(second.error().error.message, "Another update of this program is in progress");

  // Released by its end, the lock goes to the one waiting.
  auto waiting = std::async(std::launch::async, [&] { return files.lock_updates(exe, 10s); });
  std::this_thread::sleep_for(50ms);
  first->reset();
  auto taken = waiting.get();
  ASSERT_TRUE(taken) << full_form(taken.error().error);
  EXPECT_EQ((*taken)->read_record().value_or("?"), "version 0.2\n");
}

// Anything but a regular file with one link, owned by this user, at the
// lock's name is refused before it is locked, and nothing is written to it
// or through it: a hard link would carry the record into another file.
struct LockObstacle {
  const char* what;
  // Puts the obstacle at `lock`, with `target` beside it; returns why this
  // system cannot, or "".
  std::function<std::string(const fs::path& lock, const fs::path& target)> place;
};

class UpdateLockObstacle : public testing::TestWithParam<LockObstacle> {};

TEST_P(UpdateLockObstacle, IsRefusedAndNothingIsWrittenThroughIt) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  const fs::path lock_path = update_lock_path(exe);
  const fs::path target = dir.path() / "target";
  std::ofstream(target, std::ios::binary) << "not to be written";
  if (const std::string why = GetParam().place(lock_path, target); !why.empty()) GTEST_SKIP() << why;

  auto lock = real_file_services().lock_updates(exe, 0ms);

  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().end, LockWaitEnd::failed);
  EXPECT_TRUE(lock.error().error.message.starts_with("refusing the update lock " + display_path(lock_path) + ": "))
      << lock.error().error.message;
  EXPECT_EQ(contents(target), "not to be written");
}

std::string link_error(const std::error_code& error) { return error ? "cannot make it here: " + error.message() : ""; }

INSTANTIATE_TEST_SUITE_P(Obstacles, UpdateLockObstacle,
                         testing::Values(LockObstacle{"HardLink",
                                                      [](const fs::path& lock, const fs::path& target) {
                                                        std::error_code error;
                                                        fs::create_hard_link(target, lock, error);
                                                        return link_error(error);
                                                      }},
                                         LockObstacle{"SymbolicLink",
                                                      [](const fs::path& lock, const fs::path& target) {
                                                        std::error_code error;
                                                        fs::create_symlink(target, lock, error);
                                                        return link_error(error);
                                                      }},
                                         LockObstacle{"Fifo", [](const fs::path& lock,
                                                                 const fs::path&) { return test::make_fifo(lock); }},
                                         LockObstacle{"Directory",
                                                      [](const fs::path& lock, const fs::path&) {
                                                        fs::create_directory(lock);
                                                        return std::string();
                                                      }},
                                         LockObstacle{"AnotherOwner",
                                                      [](const fs::path& lock, const fs::path&) {
                                                        std::ofstream(lock, std::ios::binary) << "";
                                                        return test::give_to_another_user(lock);
                                                      }}),
                         [](const testing::TestParamInfo<LockObstacle>& info) { return info.param.what; });

// A link made to the lock file while it is held is seen before the record
// is written: the record never reaches the other name's file.
TEST(UpdateLock, WritesNoRecordThroughALinkMadeWhileHeld) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  auto lock = real_file_services().lock_updates(exe, 0ms);
  ASSERT_TRUE(lock) << full_form(lock.error().error);
  std::error_code error;
  fs::create_hard_link(update_lock_path(exe), dir.path() / "other", error);
  if (error) GTEST_SKIP() << "cannot make a hard link here: " << error.message();

  EXPECT_FALSE((*lock)->write_record("version 9.9.9\n"));
  EXPECT_EQ(contents(dir.path() / "other"), "");
}

// The lock file renamed away while it is held: the next one to lock finds a
// new file at the name, but still waits for the holder (Windows refuses the
// rename of an open lock file outright).
TEST(UpdateLock, StillExcludesWhenTheLockFileIsRenamedAwayWhileHeld) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  const FileServices& files = real_file_services();
  auto first = files.lock_updates(exe, 0ms);
  ASSERT_TRUE(first) << full_form(first.error().error);
  std::error_code renamed;
  fs::rename(update_lock_path(exe), dir.path() / "moved.lock", renamed);

  auto second = files.lock_updates(exe, 200ms);
  ASSERT_FALSE(second) << (renamed ? "" : "the lock file was renamed away");
  EXPECT_EQ(second.error().end, LockWaitEnd::timed_out);

  // Once the holder lets go, the file at the name is locked.
  first->reset();
  auto third = files.lock_updates(exe, 10s);
  ASSERT_TRUE(third) << full_form(third.error().error);
}

// A stop request ends the wait with its own outcome, not a message to read.
TEST(UpdateLock, AStopRequestEndsTheWait) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  auto held = real_file_services().lock_updates(exe, 0ms);
  ASSERT_TRUE(held) << full_form(held.error().error);
  std::stop_source stop;
  stop.request_stop();
  auto waiting = real_file_services().lock_updates(exe, 10s, stop.get_token());
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().end, LockWaitEnd::stopped);
}

TEST(UpdateLock, FailsNamingTheLockWhenItCannotBeMade) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "missing" / "tarvolen";
  auto lock = real_file_services().lock_updates(exe, 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().error.message, "cannot open the update lock " + display_path(update_lock_path(exe)));
}

}  // namespace
}  // namespace tarvolen
