// The install folder on a machine that several users share, tried as a
// second local user would: a throwaway account and group that the tests
// make and remove (as root; skipped otherwise), commands run as that user
// through setpriv, and the real files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/large_buffer.h"
#include "platform/runtime.h"
#include "tests/support/process.h"
#include "tests/update/fault_file_services.h"
#include "tests/update/release_files.h"
#include "tests/update/swap_files.h"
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

int shell(const std::string& command) { return std::system(command.c_str()); }

// Folders the other user may enter (0711), or also list (0755), and no more.
constexpr fs::perms enterable_folder = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
constexpr fs::perms readable_folder = enterable_folder | fs::perms::group_read | fs::perms::others_read;

// `command` under a lock that every test making or removing users takes.
std::string in_turn(const std::string& command) {
  return "flock /tmp/tarvolen-test-users.lock sh -c '" + command + "'";
}

// A local user and two groups of their own, made for one test and removed
// after it: `group` is the user's primary group, `extra` one they also
// belong to.
class OtherUser {
 public:
  OtherUser() {
    const std::string id = std::to_string(::getpid());
    name_ = "tvu" + id;
    group_name_ = "tvg" + id;
    extra_name_ = "tvx" + id;
    // useradd and groupadd refuse while another holds the user database's
    // lock: tests running side by side take turns (their errors show).
    made_ = shell(in_turn("groupadd " + group_name_ + " && groupadd " + extra_name_ + " && useradd -M -N -g " +
                          group_name_ + " -G " + extra_name_ + " -s /usr/sbin/nologin " + name_)) == 0;
    if (!made_) return;
    uid = ::getpwnam(name_.c_str())->pw_uid;
    gid = ::getgrnam(group_name_.c_str())->gr_gid;
    extra_gid = ::getgrnam(extra_name_.c_str())->gr_gid;
  }
  ~OtherUser() {
    shell(in_turn("userdel " + name_ + " >/dev/null 2>&1; groupdel " + group_name_ + " >/dev/null 2>&1; groupdel " +
                  extra_name_ + " >/dev/null 2>&1"));
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  bool made() const { return made_; }

  // `command` (a shell command line) as this user, in both groups.
  std::string as_user(const std::string& command) const {
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
           " --groups=" + std::to_string(extra_gid) + " -- sh -c '" + command + "'";
  }

  uid_t uid = 0;
  gid_t gid = 0;
  gid_t extra_gid = 0;

 private:
  std::string name_, group_name_, extra_name_;
  bool made_ = false;
};

// Why the second-user tests cannot run here, or "".
std::string why_no_second_user() {
  if (::geteuid() != 0) return "making a throwaway second local user needs root";
  if (shell("command -v setpriv useradd groupadd flock >/dev/null 2>&1") != 0) {
    return "setpriv, useradd, groupadd or flock is missing";
  }
  return "";
}

struct Facts {
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned mode = 0;  // with the set-id bits
};

Facts facts_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

void give(const fs::path& path, uid_t uid, gid_t gid, unsigned mode) {
  if (::chown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot give " + path.string());
  }
}

std::optional<std::string> access_list_of(const fs::path& path) {
  char buffer[1024];
  const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};
constexpr std::uint32_t no_id = 0xffffffff;

// An access list in the kernel's attribute form (linux/posix_acl_xattr.h: a
// version 2 header, then entries of tag, permissions and id, in tag order).
std::string access_list(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

// One that takes everything from `denied`, a named user, and leaves the
// owner rwx and the group and others r-x.
std::string access_list_denying(uid_t denied) {
  return access_list({{0x01, 7, no_id}, {0x02, 0, denied}, {0x04, 5, no_id}, {0x10, 5, no_id}, {0x20, 5, no_id}});
}

// The new program of a fresh update: "new program", swapped in for the
// program at `exe` as the test's process 4242; what it printed goes to
// `out` when given.
Result<void> update(const fs::path& exe, std::string* out = nullptr,
                    std::function<void(test::FileStep)> after = nullptr) {
  test::FaultFileServices files;
  files.executable = exe;
  files.pid = 4242;
  files.after = std::move(after);
  testing::internal::CaptureStdout();
  Result<void> swapped = apply_update(files, test::bytes_of("new program"), test::sha256_of("new program"));
  const std::string printed = testing::internal::GetCapturedStdout();
  if (out) *out = printed;
  return swapped;
}

// Another user holds a file of the install folder open and locked: the
// folder itself, or a lock file that an earlier release left readable
// (0644). Neither holds up an update: it takes its lock without waiting,
// on an owner-only lock file, and the swap goes through.
TEST(SharedInstallDir, AnotherUserHoldingTheFolderOrTheLockDoesNotStopTheUpdate) {
  if (const std::string why = why_no_second_user(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    bool hold_folder;
  } cases[] = {{"the folder", true}, {"a readable lock file an earlier release left", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OtherUser other;
    ASSERT_TRUE(other.made());
    test::TempDir tmp;
    fs::permissions(tmp.path(), readable_folder);
    const fs::path exe = tmp.path() / "tarvolen";
    test::write_file(exe, test::marked_release("1.1.0"), 0755);
    const fs::path lock = update_lock_path(exe);
    if (!c.hold_folder) test::write_file(lock, "", 0644);
    const fs::path held = c.hold_folder ? tmp.path() : lock;
    // The holder's pid goes to standard output; ready once it holds.
    const fs::path pid_file = "/tmp/tarvolen-holder-" + std::to_string(::getpid());
    // Written whole under another name first: the name appears with the pid in it.
    ASSERT_EQ(
        shell(other.as_user("flock " + held.string() + " sh -c \"echo \\$\\$ > " + pid_file.string() + ".new && mv " +
                            pid_file.string() + ".new " + pid_file.string() + "; exec sleep 600\"") +
              " >/dev/null 2>&1 &"),
        0);
    // Waits for the holder to hold (not a measure of time: the bound only
    // keeps a broken holder from hanging the test).
    for (int i = 0; i < 3000 && !fs::exists(pid_file); ++i) ::usleep(10000);
    std::ifstream pid_in(pid_file);
    pid_t holder = 0;
    pid_in >> holder;
    ASSERT_GT(holder, 0) << "the other user's holder did not start";
    // Held, as the other user: a second flock on it fails at once.
    EXPECT_NE(shell(other.as_user("flock -n " + held.string() + " true")), 0);

    test::FaultFileServices files;
    files.executable = exe;
    auto runtime = std::move(Runtime::build(1).value());
    Updater updater(*runtime, std::string(64, '0'), make_http_client(), files);
    updater.state().lock_wait = 0ms;  // no waiting at all: the lock must be free
    const std::string release = test::marked_release("1.2.0");
    VerifiedRelease verified{LargeBuffer(), test::sha256_of(release)};
    ASSERT_TRUE(verified.bytes.append(test::bytes_of(release)));
    testing::internal::CaptureStdout();
    const Result<void> swapped = swap_in(updater, "1.2.0", verified, verified.sha256);
    testing::internal::GetCapturedStdout();

    ::kill(holder, SIGKILL);
    fs::remove(pid_file);
    ASSERT_TRUE(swapped) << full_form(swapped.error());
    EXPECT_TRUE(test::read_file(exe) == release);
    EXPECT_EQ(facts_of(lock).mode, 0600u);
  }
}

// What an update keeps of the previous program: its owner and group, its
// mode less set-id bits, its access list; the backup of a set-id program
// loses the bits too. Root updating a user's program leaves it, and the
// lock file, the user's: the user's own next update opens the lock. A user
// who may not give the owner keeps a group they belong to.
TEST(SharedInstallDir, TheNewProgramKeepsThePreviousProgramsAccess) {
  if (const std::string why = why_no_second_user(); !why.empty()) GTEST_SKIP() << why;
  OtherUser other;
  ASSERT_TRUE(other.made());
  const uid_t user = other.uid;
  const gid_t group = other.gid, extra = other.extra_gid;
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    unsigned mode;
    bool denying_access_list;
    unsigned new_mode, backup_mode;
  };
  const Case cases[] = {
      {"a user's program, updated by root", user, extra, 0750, false, 0750, 0750},
      {"a set-user-ID program", 0, group, 04755, false, 0755, 0755},
      {"a set-group-ID program", 0, extra, 02750, false, 0750, 0750},
      {"a program whose access list shuts a user out", 0, group, 0755, true, 0755, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    fs::permissions(tmp.path(), enterable_folder);
    const fs::path exe = tmp.path() / "tarvolen";
    test::write_file(exe, "previous program", 0755);
    give(exe, c.owner, c.group, c.mode);
    std::optional<std::string> list;
    if (c.denying_access_list) {
      const std::string acl = access_list_denying(user);
      if (::setxattr(exe.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no POSIX access lists";
      }
      list = access_list_of(exe);
      ASSERT_NE(shell(other.as_user("test -r " + exe.string())), 0) << "the access list shuts the user out";
    }
    test::FaultFileServices files;
    files.executable = exe;
    files.pid = 4242;
    testing::internal::CaptureStdout();
    const Result<void> swapped = apply_update(files, test::bytes_of("new program"), test::sha256_of("new program"));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(swapped) << full_form(swapped.error());

    const Facts now = facts_of(exe), backup = facts_of(backup_path(exe));
    EXPECT_EQ(now.uid, c.owner);
    EXPECT_EQ(now.gid, c.group);
    EXPECT_EQ(now.mode, c.new_mode);
    EXPECT_EQ(backup.uid, c.owner);
    EXPECT_EQ(backup.mode, c.backup_mode);
    EXPECT_TRUE(test::read_file(backup_path(exe)) == "previous program");
    if (list) {
      EXPECT_EQ(access_list_of(exe), list);
      EXPECT_NE(shell(other.as_user("test -r " + exe.string())), 0) << "the new program lets the user in";
    }
    if (c.owner == user) {
      // The lock that root made is the user's, so the user can take it.
      auto lock = take_update_lock(real_file_services(), exe, 0ms);
      ASSERT_TRUE(lock) << full_form(lock.error());
      lock = std::unexpected(Error("let go"));
      EXPECT_EQ(facts_of(update_lock_path(exe)).uid, user);
      EXPECT_EQ(shell(other.as_user("test -r " + update_lock_path(exe).string() + " -a -w " +
                                    update_lock_path(exe).string())),
                0);
    }
  }

  // The user's own update of a program of theirs whose group is one they
  // belong to, not their primary one: the group stays.
  test::TempDir tmp;
  fs::permissions(tmp.path(), enterable_folder);
  const fs::path dir = tmp.path() / "app";
  fs::create_directory(dir);
  const fs::path exe = dir / "tarvolen";
  const std::string previous = test::install_helper(exe);
  const std::string release = test::release_of(previous, "0.2.0");
  const fs::path release_file = tmp.path() / "release.bin";
  test::write_file(release_file, release, 0644);
  give(dir, user, group, 0755);
  give(exe, user, extra, 0750);
  EXPECT_EQ(shell(other.as_user(exe.string() + " apply " + release_file.string() + " " + test::sha256_of(release))), 0);
  EXPECT_TRUE(test::read_file(exe) == release);
  const Facts now = facts_of(exe);
  EXPECT_EQ(now.uid, user);
  EXPECT_EQ(now.gid, extra);
  EXPECT_EQ(now.mode, 0750u);
}

// A folder whose default access list grants another user everything gives
// the new program nothing of it: the new program's access is exactly the
// previous one's, which had no list (its own group, mode 0770).
TEST(SharedInstallDir, AFoldersDefaultAccessListDoesNotReachTheNewProgram) {
  if (const std::string why = why_no_second_user(); !why.empty()) GTEST_SKIP() << why;
  OtherUser other;
  ASSERT_TRUE(other.made());
  test::TempDir tmp;
  fs::permissions(tmp.path(), enterable_folder);
  const std::string defaults =
      access_list({{0x01, 7, no_id}, {0x02, 7, other.uid}, {0x04, 5, no_id}, {0x10, 7, no_id}, {0x20, 0, no_id}});
  if (::setxattr(tmp.path().c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no POSIX access lists";
  }
  const fs::path exe = tmp.path() / "tarvolen";
  test::write_file(exe, "previous program", 0770);
  // Made inside the folder, it inherited the default: the test's program
  // must start from none, as the program does.
  ::removexattr(exe.c_str(), "system.posix_acl_access");
  give(exe, 0, 0, 0770);
  ASSERT_EQ(access_list_of(exe), std::nullopt);
  ASSERT_NE(shell(other.as_user("test -r " + exe.string())), 0) << "she is in no group of the program's";

  const Result<void> swapped = update(exe);
  ASSERT_TRUE(swapped) << full_form(swapped.error());

  EXPECT_TRUE(test::read_file(exe) == "new program");
  EXPECT_EQ(access_list_of(exe), std::nullopt) << "the folder's default reached the new program";
  EXPECT_EQ(facts_of(exe).mode, 0770u);
  EXPECT_NE(shell(other.as_user("test -r " + exe.string())), 0) << "the new program lets her in";
}

// While the update gives its files their access, each attribute call slowed
// down (strace), a user whom the final access shuts out tries to read every
// staging and backup file the update makes, as fast as she can: she never
// can. The program's group lets her in; only its access list's entry for
// her keeps her out, so a mode set before that list would let her read. A
// set-group-ID program makes the backup a copy, which is tried too.
TEST(SharedInstallDir, NoFileTheUpdateMakesIsReadableByADeniedUserAtAnyMoment) {
  if (const std::string why = why_no_second_user(); !why.empty()) GTEST_SKIP() << why;
  if (shell("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is missing";
  OtherUser other;
  ASSERT_TRUE(other.made());
  test::TempDir tmp;
  fs::permissions(tmp.path(), readable_folder);
  const fs::path dir = tmp.path() / "app";
  fs::create_directory(dir);
  fs::permissions(dir, readable_folder);
  const fs::path exe = dir / "tarvolen";
  const std::string previous = test::install_helper(exe);
  give(exe, 0, other.extra_gid, 02750);
  const std::string acl = access_list_denying(other.uid);
  if (::setxattr(exe.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no POSIX access lists";
  }
  ASSERT_NE(shell(other.as_user("cat " + exe.string() + " >/dev/null 2>&1")), 0) << "the access list shuts her out";
  const std::string release = test::release_of(previous, "0.2.0");
  const fs::path release_file = tmp.path() / "release.bin";
  test::write_file(release_file, release, 0644);

  // She prints "ready", then each name she could read, once per read.
  const fs::path watch = tmp.path() / "watch.sh", seen = tmp.path() / "seen";
  test::write_file(watch,
                   "echo ready\nwhile :; do for f in " + dir.string() +
                       "/.update_*.tmp; do cat \"$f\" >/dev/null 2>&1 && echo \"$f\"; done; done\n",
                   0644);
  ASSERT_EQ(shell(other.as_user("exec sh " + watch.string()) + " > " + seen.string() + " 2>/dev/null & echo $! > " +
                  tmp.path().string() + "/watcher"),
            0);
  for (int i = 0; i < 3000 && test::read_file(seen).value_or("").empty(); ++i) ::usleep(10000);
  ASSERT_EQ(test::read_file(seen), "ready\n") << "the watcher did not start";

  // 0.3 s after each attribute call: a watcher looping on cat has time to
  // open a file left readable for that long, hundreds of times over.
  // LeakSanitizer cannot run under ptrace: a sanitizer build's helper keeps
  // every other check.
  const fs::path output = tmp.path() / "update.out";
  const int status = shell(
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -o /dev/null "
      "-e inject=fchown,fchmod,fsetxattr,fremovexattr:delay_exit=300000 " +
      exe.string() + " apply " + release_file.string() + " " + test::sha256_of(release) + " >" + output.string() +
      " 2>&1");
  std::ifstream watcher_pid(tmp.path() / "watcher");
  pid_t watcher = 0;
  watcher_pid >> watcher;
  if (watcher > 0) ::kill(watcher, SIGKILL);
  ASSERT_EQ(status, 0) << "the update under strace failed: " << test::read_file(output).value_or("");
  EXPECT_TRUE(test::read_file(exe) == release);
  EXPECT_TRUE(test::read_file(backup_path(exe)) == previous);
  // Its start is enough to name the files she read.
  EXPECT_EQ(test::read_file(seen).value_or("").substr(0, 240), "ready\n")
      << "a denied user read a file the update made";
}

// A folder that other users may write, sticky or not, is refused before
// anything in it changes; the lock name that another user took first there
// stays hers, and nothing of the update's is made.
TEST(SharedInstallDir, AFolderOtherUsersMayWriteIsRefusedBeforeAnythingChanges) {
  if (const std::string why = why_no_second_user(); !why.empty()) GTEST_SKIP() << why;
  for (const unsigned mode : {01777u, 0777u}) {
    SCOPED_TRACE(mode);
    OtherUser other;
    ASSERT_TRUE(other.made());
    test::TempDir tmp;
    fs::permissions(tmp.path(), enterable_folder);
    const fs::path dir = tmp.path() / "app";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), mode);
    const fs::path exe = dir / "tarvolen";
    test::write_file(exe, test::marked_release("1.1.0"), 0755);
    // She takes the names first: the lock's, and a folder at the backup's.
    ASSERT_EQ(
        shell(other.as_user("touch " + update_lock_path(exe).string() + " && mkdir " + backup_path(exe).string())), 0);
    const std::set<std::string> before = test::names_in(dir);
    const std::string refusal =
        "Refusing to update: the install folder " + dir.string() + " is writable by other users";

    test::FaultFileServices files;
    files.executable = exe;
    auto runtime = std::move(Runtime::build(1).value());
    Updater updater(*runtime, std::string(64, '0'), make_http_client(), files);
    updater.state().lock_wait = 0ms;
    const std::string release = test::marked_release("1.2.0");
    VerifiedRelease verified{LargeBuffer(), test::sha256_of(release)};
    ASSERT_TRUE(verified.bytes.append(test::bytes_of(release)));
    const Result<void> swapped = swap_in(updater, "1.2.0", verified, verified.sha256);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message, refusal);
    // The swap on its own refuses as well.
    std::string out;
    const Result<void> applied = update(exe, &out);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, refusal);
    EXPECT_EQ(out, "");
    EXPECT_EQ(test::names_in(dir), before);
    EXPECT_TRUE(test::read_file(exe) == test::marked_release("1.1.0"));
    EXPECT_EQ(facts_of(update_lock_path(exe)).uid, other.uid);
  }
}

// In a folder that the program's group may write (a team's), a member can
// put her own file at the staging name after it was written, or after it
// was checked, or her own file at the backup's name. The update never
// calls her file its own: it fails saying the folder changed, prints no
// success line, leaves her file where she put it, and the previous program
// at its backup name.
TEST(SharedInstallDir, AGroupMembersFileIsNeverTakenForTheUpdatesOwn) {
  if (const std::string why = why_no_second_user(); !why.empty()) GTEST_SKIP() << why;
  using test::FileStep;
  struct Case {
    const char* what;
    std::optional<FileStep> swap_after;  // she swaps the staging file after this step
    bool hers_at_backup;
    std::string message, cause;
    std::string at_exe;                 // what the program's name holds afterwards
    std::optional<std::string> backup;  // and the backup's
  };
  const std::string changed = "Failed to swap new binary into place: the folder changed under it: ";
  const Case cases[] = {
      {"swapped once written", FileStep::write_file, false, "Failed to write new binary to staging path",
       "cannot give the staging file the access of the running executable", "previous program", std::nullopt},
      {"swapped once checked", FileStep::copy_access, false, changed, "", "her program", "previous program"},
      {"her file at the backup's name", std::nullopt, true, "Failed to rename currently running executable to .old",
       " belongs to another user", "previous program", "her program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OtherUser other;
    ASSERT_TRUE(other.made());
    test::TempDir tmp;
    fs::permissions(tmp.path(), enterable_folder);
    const fs::path dir = tmp.path() / "app";
    fs::create_directory(dir);
    give(dir, 0, other.extra_gid, 0770);
    const fs::path exe = dir / "tarvolen";
    test::write_file(exe, "previous program", 0750);
    give(exe, 0, other.extra_gid, 0750);
    const fs::path staging = staging_path(dir, 4242), backup = backup_path(exe);
    const std::string hers =
        other.as_user("printf \"her program\" > " + dir.string() + "/.hers && mv -f " + dir.string() + "/.hers ");
    if (c.hers_at_backup) {
      ASSERT_EQ(shell(hers + backup.string()), 0);
    }
    std::string out;
    const Result<void> swapped = update(exe, &out, [&](FileStep step) {
      if (step == c.swap_after) {
        ASSERT_EQ(shell(hers + staging.string()), 0);
      }
    });
    ASSERT_FALSE(swapped);
    EXPECT_TRUE(swapped.error().message.starts_with(c.message)) << swapped.error().message;
    if (!c.cause.empty()) {
      ASSERT_NE(swapped.error().cause, nullptr);
      EXPECT_TRUE(swapped.error().cause->message.ends_with(c.cause)) << swapped.error().cause->message;
    }
    EXPECT_EQ(out, "") << "a success line for a file the update did not write";
    EXPECT_EQ(test::read_file(exe), c.at_exe);
    EXPECT_EQ(test::read_file(backup), c.backup);
    // Hers stays where she put it: not the update's to delete.
    if (c.swap_after == FileStep::write_file) {
      EXPECT_EQ(test::read_file(staging), "her program");
    }
    EXPECT_FALSE(fs::exists(kept_backup_path(dir, 4242)));
  }
}

}  // namespace
}  // namespace tarvolen
