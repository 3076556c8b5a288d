// The install folder's names, built and read in one place, and the update
// lock with its install note.
#include "update/install_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "platform/file_services.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/update/fault_file_services.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const FileServices& files() { return real_file_services(); }

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string note_digest(64, 'a');

// Every name beside the program, from the program's own name, whatever its
// bytes; "app" only where there is no file name at all.
TEST(InstallDir, BuildsEachNameFromTheProgramsOwnName) {
  const fs::path dir = fs::path("base");
  struct Case {
    fs::path executable;
    fs::path backup, numbered, lock;
  };
  std::vector<Case> cases = {
      {dir / "tarvolen", dir / "tarvolen.old", dir / "tarvolen.3.old", dir / ".tarvolen.update.lock"},
      {dir / "app.2", dir / "app.2.old", dir / "app.2.3.old", dir / ".app.2.update.lock"},
      {dir / "", dir / "app.old", dir / "app.3.old", dir / ".app.update.lock"},
  };
  if (!test::running_on_windows()) {
    cases.push_back({dir / "tarvolen\xff", dir / "tarvolen\xff.old", dir / "tarvolen\xff.3.old",
                     dir / ".tarvolen\xff.update.lock"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable.string());
    EXPECT_EQ(backup_path(c.executable), c.backup);
    EXPECT_EQ(numbered_backup_path(c.executable, 3), c.numbered);
    EXPECT_EQ(update_lock_path(c.executable), c.lock);
    // The feed state sits beside the lock, named as it is.
    const std::string lock_name = c.lock.filename().string();
    EXPECT_EQ(feed_state_path(c.executable).filename().string(),
              lock_name.substr(0, lock_name.size() - std::string_view(".lock").size()) + ".feed");
    EXPECT_TRUE(is_numbered_backup(c.numbered.filename(), c.executable));
  }
  EXPECT_EQ(staging_path(dir, 4242), dir / ".update_new_4242.tmp");
  EXPECT_EQ(kept_backup_path(dir, 4242), dir / ".update_old_4242.tmp");
  EXPECT_EQ(set_aside_path(dir, 4242, 2), dir / ".update_old_4242_2.tmp");
}

// What the clean-up reads: only names as this program writes them.
TEST(InstallDir, ReadsOnlyTheNamesItMakes) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> owner;
  } leftovers[] = {
      {".update_new_77.tmp", 77},   {".update_old_77.tmp", 77},    {".update_old_77_2.tmp", 77},
      {".update_new_77_2.tmp", {}}, {".update_new_077.tmp", {}},   {".update_new_x.tmp", {}},
      {"update_new_77.tmp", {}},    {".update_new_77.tmp.1", {}},  {".update_old_77_.tmp", {}},
      {".update_new_.tmp", {}},     {".update_old_77_02.tmp", {}},
  };
  for (const auto& c : leftovers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leftover_owner(c.name), c.owner);
  }
  const fs::path exe = fs::path("base") / "app";
  const struct {
    const char* name;
    bool numbered;
  } backups[] = {
      {"app.1.old", true},    {"app.27.old", true},   {"app.x.old", false},
      {"app..old", false},    {"app.01.old", false},  {"app.2.1.old", false},
      {"other.1.old", false}, {"app.1.old.1", false}, {"app.20240101.old", true},
  };
  for (const auto& c : backups) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_numbered_backup(c.name, exe), c.numbered);
  }
}

// One update of an executable at a time: a second holder waits for the
// first, and gives up with the agreed message when the wait runs out.
TEST(UpdateLock, LetsOneHolderInAtATimeAndKeepsItsNote) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  auto first = take_update_lock(files(), exe, 0ms);
  ASSERT_TRUE(first) << full_form(first.error());
  EXPECT_FALSE(first->trusted_note());
  ASSERT_TRUE(first->write_note({"0.3.0", note_digest}));
  ASSERT_TRUE(first->write_note({"0.2", note_digest}));  // replaces, never appends
  EXPECT_EQ(text_of(update_lock_path(exe)), "version 0.2\nsha256 " + note_digest + "\n");
  // A version that would break the note's lines is not noted, and a note
  // too long to be one is none.
  EXPECT_FALSE(first->write_note({"0.4\nsha256 x", note_digest}));
  ASSERT_TRUE(first->write_note({std::string(70 * 1024, '9'), note_digest}));
  EXPECT_FALSE(first->trusted_note());
  ASSERT_TRUE(first->write_note({"0.2", note_digest}));

  auto second = take_update_lock(files(), exe, 100ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::aborted);
  EXPECT_EQ(second.error().message,
            "The update lock " + display_path(update_lock_path(exe)) + " is held by another process or task");

  // Released by its end, the lock goes to the one waiting.
  auto waiting = std::async(std::launch::async, [&] { return take_update_lock(files(), exe, 10s); });
  std::this_thread::sleep_for(50ms);
  first = std::unexpected(Error("let go"));
  auto taken = waiting.get();
  ASSERT_TRUE(taken) << full_form(taken.error());
  ASSERT_TRUE(taken->trusted_note());
  EXPECT_EQ(taken->trusted_note()->version, "0.2");
}

// Anything but a regular file with one link, owned by this user, at the
// lock's name is refused before it is locked, and nothing is written to it
// or through it: a hard link would carry the note into another file.
struct LockObstacle {
  const char* what;
  // Puts the obstacle at `lock`, with `target` beside it; returns why this
  // system cannot, or "".
  std::function<std::string(const fs::path& lock, const fs::path& target)> place;
};

// For the test's name in listings, not its bytes.
void PrintTo(const LockObstacle& c, std::ostream* out) { *out << c.what; }

class UpdateLockObstacle : public testing::TestWithParam<LockObstacle> {};

TEST_P(UpdateLockObstacle, IsRefusedAndNothingIsWrittenThroughIt) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  const fs::path lock_path = update_lock_path(exe);
  const fs::path target = dir.path() / "target";
  std::ofstream(target, std::ios::binary) << "not to be written";
  if (const std::string why = GetParam().place(lock_path, target); !why.empty()) GTEST_SKIP() << why;

  auto lock = take_update_lock(files(), exe, 0ms);

  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().code, ErrorCode::failed_precondition);
  EXPECT_TRUE(lock.error().message.starts_with("refusing the update lock " + display_path(lock_path) + ": "))
      << lock.error().message;
  EXPECT_EQ(text_of(target), "not to be written");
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

// The lock file is owner-only, so no other user can open it, let alone hold
// its lock against an update: POSIX mode 0600; on Windows an access list of
// its own (nothing inherited from the folder) for this user, SYSTEM and the
// Administrators group. A lock file an earlier release left open to others
// is made so too.
TEST(UpdateLock, TheLockFileIsOwnerOnly) {
  const std::string expected = test::running_on_windows() ? "D:P(A;;FA;;;ME)(A;;FA;;;SY)(A;;FA;;;BA)" : "600";
  std::string wine_shows;
  for (const bool left_open : {false, true}) {
    SCOPED_TRACE(left_open ? "left open to others by an earlier release" : "new");
    test::TempDir dir;
    const fs::path exe = dir.path() / "tarvolen";
    if (left_open) {
      std::ofstream(update_lock_path(exe), std::ios::binary) << "";
      test::let_everyone_write(update_lock_path(exe));
    }
    auto lock = take_update_lock(files(), exe, 0ms);
    ASSERT_TRUE(lock) << full_form(lock.error());
    const std::string shown = test::access_list_text(update_lock_path(exe));
    if (test::running_under_wine() && shown != expected) {
      // What wine can show: whom the list grants anything.
      for (std::size_t at = 0; (at = shown.find(";;;", at)) != std::string::npos; at += 3) {
        const std::string who = shown.substr(at + 3, shown.find(')', at) - at - 3);
        EXPECT_TRUE(who == "ME" || who == "SY" || who == "BA") << shown;
      }
      wine_shows = shown;
      continue;
    }
    EXPECT_EQ(shown, expected);
  }
  if (!wine_shows.empty()) {
    GTEST_SKIP() << "wine shows the lock file's list as \"" << wine_shows
                 << "\", built from the Unix file's mode bits, not the list the program gave it: whether it "
                    "inherits nothing from the folder and grants the Administrators group cannot be seen here, "
                    "only that it grants no one else";
  }
}

// A link made to the lock file while it is held is seen before the note
// is written: the note never reaches the other name's file.
TEST(UpdateLock, WritesNoNoteThroughALinkMadeWhileHeld) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  auto lock = take_update_lock(files(), exe, 0ms);
  ASSERT_TRUE(lock) << full_form(lock.error());
  std::error_code error;
  fs::create_hard_link(update_lock_path(exe), dir.path() / "other", error);
  if (error) GTEST_SKIP() << "cannot make a hard link here: " << error.message();

  EXPECT_FALSE(lock->write_note({"9.9.9", note_digest}));
  EXPECT_EQ(text_of(dir.path() / "other"), "");
}

// A waiter that took the lock of a file renamed away while it waited takes
// it again on the file now at the name: only that one excludes others.
// (The holder's own file renamed away is not guarded against: whoever may
// rename files in the folder may replace the program too. Windows refuses
// the rename of an open lock file outright.)
TEST(UpdateLock, TakesTheLockAgainWhenTheLockedFileLostTheName) {
  if (test::running_on_windows()) GTEST_SKIP() << "an open lock file cannot be renamed here";
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  auto first = take_update_lock(files(), exe, 0ms);
  ASSERT_TRUE(first) << full_form(first.error());
  test::FaultFileServices watched;
  std::promise<void> opened;
  watched.after = [&opened, once = true](test::FileStep step) mutable {
    if (step == test::FileStep::open_lock_file && std::exchange(once, false)) opened.set_value();
  };
  auto waiting = std::async(std::launch::async, [&] { return take_update_lock(watched, exe, 60s); });
  opened.get_future().wait();
  fs::rename(update_lock_path(exe), dir.path() / "moved.lock");
  first = std::unexpected(Error("let go"));

  auto taken = waiting.get();
  ASSERT_TRUE(taken) << full_form(taken.error());
  ASSERT_TRUE(taken->write_note({"0.2", note_digest}));
  EXPECT_EQ(text_of(update_lock_path(exe)), "version 0.2\nsha256 " + note_digest + "\n");
  EXPECT_EQ(text_of(dir.path() / "moved.lock"), "");
}

// A stop request ends the wait with its own outcome, not a message to read.
TEST(UpdateLock, AStopRequestEndsTheWait) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  auto held = take_update_lock(files(), exe, 0ms);
  ASSERT_TRUE(held) << full_form(held.error());
  std::stop_source stop;
  stop.request_stop();
  auto waiting = take_update_lock(files(), exe, 10s, stop.get_token());
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().code, ErrorCode::cancelled);
}

TEST(UpdateLock, FailsNamingTheLockWhenItCannotBeMade) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "missing" / "tarvolen";
  auto lock = take_update_lock(files(), exe, 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message, "cannot open the update lock " + display_path(update_lock_path(exe)));
}

// ---- The feed state --------------------------------------------------------

// What the agent keeps of the last feed it accepted: nothing until the
// first write (reading makes no file), then exactly what was written, in
// an owner-only file, each write replacing the last whole.
TEST(FeedState, KeepsWhatWasWrittenOwnerOnly) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  const auto none = read_feed_state(files(), exe);
  ASSERT_TRUE(none) << full_form(none.error());
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_FALSE(fs::exists(feed_state_path(exe)));

  const FeedState first{18446744073709551615u, "\"a-long-etag-from-the-cdn\"", "Sun, 03 Jan 2027 10:00:00 GMT"};
  const FeedState second{1767225600, "W/\"x\"", ""};
  // The Retry-After time and the accepted feed's bytes, line breaks and
  // all, come back as they were.
  const FeedState third{7, "", "", std::chrono::sys_seconds(std::chrono::seconds(1798970522)),
                        std::string("{\"payload\":\"x\"}\n\0\xff", 19)};
  for (const FeedState& state : {first, second, third}) {
    ASSERT_TRUE(write_feed_state(files(), exe, state));
    const auto read = read_feed_state(files(), exe);
    ASSERT_TRUE(read) << full_form(read.error());
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->sequence, state.sequence);
    EXPECT_EQ((*read)->etag, state.etag);
    EXPECT_EQ((*read)->last_modified, state.last_modified);
    EXPECT_EQ((*read)->not_before, state.not_before);
    EXPECT_EQ((*read)->feed, state.feed);
  }
  // (Windows: the lock file's protected list, whose test is the lock's.)
  if (!test::running_on_windows()) {
    EXPECT_EQ(test::access_list_text(feed_state_path(exe)), "600");
  }
  // A header value that would break the file's lines is not kept.
  EXPECT_FALSE(write_feed_state(files(), exe, {5, "a\nsequence 0", ""}));
  EXPECT_EQ((*read_feed_state(files(), exe))->sequence, third.sequence);
}

// dpkg's answers come back with the file each was about, whatever bytes
// the names hold; one is found only for the same path, resolved path and
// stamp, a new answer replaces the path's old one, and the oldest goes
// beyond the most kept.
TEST(FeedState, KeepsPackageAnswersByTheFileAsked) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  const FileStamp stamp{{2049, 1234567}, 20630272, 1798970522123456789, -5};
  const PackageOwnerAnswer owned{"/usr/bin/tarvolen", "/usr/bin/tarvolen", stamp, "tarvolen:amd64"};
  const PackageOwnerAnswer not_owned{"/opt/x y/tar\nvolen", "/srv/tarvolen", stamp, std::nullopt};
  FeedState state{7, "\"e\"", ""};
  keep_package_owner(state, owned);
  keep_package_owner(state, not_owned);
  ASSERT_TRUE(write_feed_state(files(), exe, state));
  const auto read = read_feed_state(files(), exe);
  ASSERT_TRUE(read) << full_form(read.error());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->sequence, 7u);
  EXPECT_EQ((*read)->package_owners, (std::vector<PackageOwnerAnswer>{owned, not_owned}));

  const FeedState& kept = **read;
  EXPECT_EQ(kept_package_owner(kept, owned.path, owned.resolved, stamp), &kept.package_owners[0]);
  EXPECT_EQ(kept_package_owner(kept, not_owned.path, not_owned.resolved, stamp), &kept.package_owners[1]);
  struct Miss {
    const char* name;
    fs::path path, resolved;
    FileStamp stamp;
  };
  const auto with = [&](auto change) {
    FileStamp other = stamp;
    change(other);
    return other;
  };
  for (const Miss& m : std::vector<Miss>{
           {"another path", "/usr/local/bin/tarvolen", owned.resolved, stamp},
           {"leading elsewhere", owned.path, "/srv/tarvolen", stamp},
           {"another inode", owned.path, owned.resolved, with([](FileStamp& s) { ++s.identity.index; })},
           {"another device", owned.path, owned.resolved, with([](FileStamp& s) { ++s.identity.device; })},
           {"another size", owned.path, owned.resolved, with([](FileStamp& s) { ++s.size; })},
           {"written since", owned.path, owned.resolved, with([](FileStamp& s) { ++s.modified_ns; })},
           {"changed since", owned.path, owned.resolved, with([](FileStamp& s) { ++s.changed_ns; })},
       }) {
    EXPECT_EQ(kept_package_owner(kept, m.path, m.resolved, m.stamp), nullptr) << m.name;
  }

  // A new answer for a path replaces its old one; the oldest goes first.
  PackageOwnerAnswer replaced = owned;
  replaced.package.reset();
  keep_package_owner(state, replaced);
  EXPECT_EQ(state.package_owners, (std::vector<PackageOwnerAnswer>{not_owned, replaced}));
  for (std::size_t i = 0; i < max_package_owner_answers; ++i) {
    keep_package_owner(state, {fs::path("/opt/p" + std::to_string(i)), "/opt/p", stamp, std::nullopt});
  }
  ASSERT_EQ(state.package_owners.size(), max_package_owner_answers);
  EXPECT_EQ(state.package_owners.front().path, fs::path("/opt/p0"));
  // What is too long to keep is not kept.
  keep_package_owner(state, {fs::path(std::string(longest_kept_path + 1, 'a')), "/a", stamp, std::nullopt});
  keep_package_owner(state, {"/b", "/b", stamp, std::string(longest_package_name + 1, 'p')});
  EXPECT_EQ(state.package_owners.back().path, fs::path("/opt/p7"));
  ASSERT_TRUE(write_feed_state(files(), exe, state));
  EXPECT_EQ((*read_feed_state(files(), exe))->package_owners, state.package_owners);
}

// The sequence is what refuses a rollback, so a state that cannot be
// believed or read refuses too, naming the file to remove; only a file
// that is not there counts as no state. Nothing is written through a link.
TEST(FeedState, WhatCannotBeBelievedRefuses) {
  struct Case {
    const char* name;
    // Puts the state at `state`, with `target` beside it; returns why this
    // system cannot, or "".
    std::function<std::string(const fs::path& state, const fs::path& target)> place;
    std::string why;  // what follows "The update feed state <path> cannot be "
  };
  // A state file as the agent makes it, then given `content`.
  const auto text = [](std::string content) {
    return [content](const fs::path& state, const fs::path&) {
      const fs::path exe = state.parent_path() / "tarvolen";
      if (!write_feed_state(files(), exe, {1, "", ""})) return std::string("cannot write the state");
      std::ofstream(state, std::ios::binary | std::ios::trunc) << content;
      return std::string();
    };
  };
  const std::vector<Case> cases = {
      {"empty, as a write cut short leaves it", text(""), "read; remove it"},
      {"cut inside its line", text("sequence 12"), "read; remove it"},
      {"a sequence that is no number", text("sequence 12x\n"), "read; remove it"},
      {"a sequence too large", text("sequence 18446744073709551616\n"), "read; remove it"},
      {"two sequences", text("sequence 12\nsequence 1\n"), "read; remove it"},
      {"another file's text", text("version 1.0.0\nsha256 aa\n"), "read; remove it"},
      {"a Retry-After time that is no number", text("sequence 1\nnot-before soon\n"), "read; remove it"},
      {"a feed that is no hex", text("sequence 1\nfeed 7b0\n"), "read; remove it"},
      {"two feeds", text("sequence 1\nfeed 7b\nfeed 7d\n"), "read; remove it"},
      // A package answer: path, resolved path, device, inode, size, write
      // and change times, package ("-": none).
      {"a package answer short of a field", text("sequence 1\npackage-owner 2f61 2f61 1 2 3 4 5\n"), "read; remove it"},
      {"a package answer with a field too many", text("sequence 1\npackage-owner 2f61 2f61 1 2 3 4 5 - 6\n"),
       "read; remove it"},
      {"a package answer whose path is no hex", text("sequence 1\npackage-owner /a 2f61 1 2 3 4 5 -\n"),
       "read; remove it"},
      {"a package answer with an empty path", text("sequence 1\npackage-owner  2f61 1 2 3 4 5 -\n"), "read; remove it"},
      {"a package answer whose inode is no number", text("sequence 1\npackage-owner 2f61 2f61 1 x 3 4 5 -\n"),
       "read; remove it"},
      {"a package answer whose package is no hex", text("sequence 1\npackage-owner 2f61 2f61 1 2 3 4 5 dpkg\n"),
       "read; remove it"},
      {"more package answers than are kept", text([] {
         std::string lines = "sequence 1\n";
         for (std::size_t i = 0; i <= max_package_owner_answers; ++i) lines += "package-owner 2f61 2f61 1 2 3 4 5 -\n";
         return lines;
       }()),
       "read; remove it"},
      {"a hard link",
       [](const fs::path& state, const fs::path& target) {
         std::error_code error;
         fs::create_hard_link(target, state, error);
         return error ? "cannot make it here: " + error.message() : std::string();
       },
       "trusted (it has 2 links); remove it"},
      {"a symbolic link",
       [](const fs::path& state, const fs::path& target) {
         std::error_code error;
         fs::create_symlink(target, state, error);
         return error ? "cannot make it here: " + error.message() : std::string();
       },
       "trusted (it is a symbolic link); remove it"},
      {"a directory",
       [](const fs::path& state, const fs::path&) {
         fs::create_directory(state);
         return std::string();
       },
       "trusted (it is not a regular file); remove it"},
      {"another user's",
       [](const fs::path& state, const fs::path&) {
         std::ofstream(state, std::ios::binary) << "sequence 1\n";
         return test::give_to_another_user(state);
       },
       "trusted (it belongs to another user); remove it"},
  };
  std::string not_shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path exe = dir.path() / "tarvolen";
    const fs::path target = dir.path() / "target";
    std::ofstream(target, std::ios::binary) << "sequence 9\n";
    if (const std::string why = c.place(feed_state_path(exe), target); !why.empty()) {
      not_shown += std::string(not_shown.empty() ? "" : "; ") + c.name + ": " + why;
      continue;
    }
    const auto read = read_feed_state(files(), exe);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "The update feed state " + display_path(feed_state_path(exe)) + " cannot be " + c.why);
    // A file not fit to be believed is not written either.
    if (c.why.starts_with("trusted")) {
      EXPECT_FALSE(write_feed_state(files(), exe, {99, "", ""}));
    }
    EXPECT_EQ(text_of(target), "sequence 9\n");
  }
  if (!not_shown.empty()) GTEST_SKIP() << "every other case passed; not shown here: " << not_shown;
}

// A state others could write was replaced when it was opened, as the lock
// file is: whatever it said is not believed, and the refusal stays until
// the file is removed.
TEST(FeedState, AStateOthersCouldWriteIsNotBelieved) {
  test::TempDir dir;
  const fs::path exe = dir.path() / "tarvolen";
  ASSERT_TRUE(write_feed_state(files(), exe, {500, "", ""}));
  test::let_everyone_write(feed_state_path(exe));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto read = read_feed_state(files(), exe);
    ASSERT_FALSE(read) << attempt;
    EXPECT_TRUE(
        read.error().message.starts_with("The update feed state " + display_path(feed_state_path(exe)) + " cannot be "))
        << read.error().message;
    EXPECT_TRUE(read.error().message.ends_with("; remove it")) << read.error().message;
  }
  fs::remove(feed_state_path(exe));
  EXPECT_EQ(read_feed_state(files(), exe).value(), std::nullopt);
}

}  // namespace
}  // namespace tarvolen
