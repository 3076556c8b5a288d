#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/utf8.h"

namespace tarvolen {

namespace fs = std::filesystem;

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result<void> flushed(NativeFile& file) {
  if (auto done = file.flush_and_close(); !done) return std::unexpected(std::move(done.error()));
  return {};
}

// flock without waiting: true when taken, false while another holds it.
Result<bool> try_flock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return last_os_failure();
  }
}

// The access list of a file, as the kernel stores it: an extended attribute.
constexpr const char* access_list_attribute = "system.posix_acl_access";

// The access list of `fd`; empty when it has none beyond its mode bits, or
// the file system keeps none.
Result<std::vector<char>> access_list_of(int fd) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, access_list_attribute, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::vector<char>();
      return last_os_failure();
    }
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, access_list_attribute, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      return list;
    }
    if (errno != ERANGE) return last_os_failure();  // ERANGE: it grew meanwhile
  }
}

class PosixFileServices final : public FileServices {
 public:
  Result<fs::path> current_executable() const override { return executable_path(); }

  std::uint64_t process_id() const override { return static_cast<std::uint64_t>(::getpid()); }

  bool process_running(std::uint64_t pid) const override {
    // 0 and ids beyond pid_t would name a process group or every process.
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // EPERM: it exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  bool renames_over_running_programs() const override { return true; }

  Result<FileIdentity> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) const override {
    // A planted link (symbolic or hard) must not redirect the write: the name
    // is cleared and then only ever created new.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_os_failure();
    // Owner-only from its creation: no other user can open the file to
    // change the checked bytes before copy_access hands on the access.
    // Flushed there, after the access: one fsync for both, not one each.
    auto created = create_new_file(path, FileAccess::OwnerOnly);
    if (!created) return std::unexpected(std::move(created.error()));
    NativeFile file = std::move(*created);
    const auto identity = file_identity(file.get());
    auto written = write_all(file.get(), bytes);
    auto closed = file.close();
    if (!identity || !written || !closed) {
      Error error = !identity ? identity.error() : !written ? written.error() : closed.error();
      (void)::unlink(path.c_str());
      return fail(std::move(error));
    }
    return *identity;
  }

  Result<FileIdentity> copy_file(const fs::path& source, const fs::path& target) const override {
    NativeFile in(open_retrying(source.c_str(), O_RDONLY));
    if (!in.valid()) return last_os_failure();
    // Owner-only until copy_access: the bytes of a program others may not
    // read are never readable by them here, not even while they are copied.
    // Flushed there, with its access.
    return copy_to_private_file(in.get(), target, NewFileFlush::LeaveToCaller);
  }

  Result<void> copy_access(const fs::path& source, const fs::path& target, const FileIdentity& written) const override {
    NativeFile from(open_retrying(source.c_str(), O_RDONLY));
    if (!from.valid()) return last_os_failure();
    struct stat st {};
    if (::fstat(static_cast<int>(from.get()), &st) != 0) return last_os_failure();
    auto list = access_list_of(static_cast<int>(from.get()));
    if (!list) return std::unexpected(std::move(list.error()));
    NativeFile file(open_retrying(target.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!file.valid()) return last_os_failure();
    const int fd = static_cast<int>(file.get());
    // Someone else's file put at the name since it was written gets
    // nothing from the previous program.
    if (auto opened = file_identity(file.get()); !opened || !(*opened == written))
      return fail(std::string(not_the_written_file));
    // The file is owner-only until the last call below, which gives it its
    // whole access at once: no one the previous program shuts out can open
    // it in between. Owner and group first, while nothing but the owner may
    // open it: a change of owner clears set-id bits and may reset the access
    // list. Root may give both; anyone else may give a group they belong to.
    // What cannot be given stays as created (the updating user's), as a file
    // system without owners has it.
    if (::geteuid() == 0) {
      (void)::fchown(fd, st.st_uid, st.st_gid);
    } else {
      (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
    if (!list->empty()) {
      // The access list replaces any the file inherited from the folder's
      // default, and carries the mode's rwx bits with it, in one call. An
      // access list that cannot be carried over would leave the file open
      // to someone it shut out: that stops the swap.
      if (::fsetxattr(fd, access_list_attribute, list->data(), list->size(), 0) != 0) return last_os_failure();
    } else {
      // No access list: one inherited from the folder's default goes first,
      // while the file is still owner-only (its mask shuts everyone else
      // out), so that the bits below give exactly the previous program's.
      if (::fremovexattr(fd, access_list_attribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return last_os_failure();
      }
      // Only rwx: set-id bits are not handed on to downloaded code.
      if (::fchmod(fd, st.st_mode & 0777) != 0) return last_os_failure();
    }
    // The bytes and the access, to stable storage together: both must be
    // there before the rename makes the file the program.
    return flushed(file);
  }

  bool has_set_id(const fs::path& path) const override {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_ISUID | S_ISGID)) != 0;
  }

  Result<void> link_file(const fs::path& from, const fs::path& to) const override {
    if (::link(from.c_str(), to.c_str()) != 0) return last_os_failure();
    return {};
  }

  Result<void> remove_file(const fs::path& path) const override {
    if (::unlink(path.c_str()) != 0) return last_os_failure();
    return {};
  }

  // Nothing holds a file here: a removal never waits.
  Result<void> remove_leftover(const fs::path& path) const override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_os_failure();
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
    return remove_file(path);
  }

  Result<void> rename_replace(const fs::path& from, const fs::path& to) const override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_os_failure();
    return {};
  }

  Result<void> rename_new(const fs::path& from, const fs::path& to) const override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return last_os_failure();
    // A file system that cannot refuse to replace in the rename itself: a
    // link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return last_os_failure();
    if (::unlink(from.c_str()) != 0) return last_os_failure();
    return {};
  }

  FileKind kind_of(const fs::path& path) const override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FileKind::missing : FileKind::other;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    return FileKind::other;
  }

  Result<void> sync_directory(const fs::path& directory) const override {
    NativeFile dir(open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.valid()) return last_os_failure();
    // Some file systems cannot sync a directory and say EINVAL; nothing more
    // can be done there.
    if (::fsync(static_cast<int>(dir.get())) != 0 && errno != EINVAL) return last_os_failure();
    return {};
  }

  Result<std::vector<std::uint8_t>> read_file(const fs::path& path) const override {
    NativeFile file(open_retrying(path.c_str(), O_RDONLY));
    if (!file.valid()) return last_os_failure();
    auto bytes = read_to_end(file.get());
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::move(*bytes);
  }

  Result<std::unique_ptr<FileReader>> open_reader(const fs::path& path) const override {
    NativeFile file(open_retrying(path.c_str(), O_RDONLY));
    if (!file.valid()) return last_os_failure();
    return make_file_reader(std::move(file));
  }

  Result<NativeFile> open_lock_file(const fs::path& path, const fs::path& program) const override {
    for (int attempt = 0;; ++attempt) {
      // O_NOFOLLOW: a symbolic link at the name is refused, not followed;
      // O_NONBLOCK: a pipe planted there cannot hold the open up.
      constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK;
      bool created = true;
      int fd = open_retrying(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
      if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open_retrying(path.c_str(), flags);
        if (fd < 0 && errno == ENOENT && attempt < 8) continue;  // removed meanwhile
      }
      if (fd < 0) {
        const OsErrorCode code = last_os_error_code();
        if (code == ELOOP) return fail(ErrorCode::failed_precondition, std::string(lock_file_is_a_link));
        if (code == EISDIR) return fail(ErrorCode::failed_precondition, std::string(lock_file_not_regular));
        return os_failure(code);
      }
      NativeFile file(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0) return last_os_failure();
      if (created) {
        // Root's file would shut the program's owner out of their own next
        // update.
        struct stat owner {};
        if (::geteuid() == 0 && ::stat(program.c_str(), &owner) == 0) (void)::fchown(fd, owner.st_uid, owner.st_gid);
        return file;
      }
      // Made by an earlier release with wider bits, another user may have
      // opened it then and may hold its lock for ever: a new file takes its
      // name. Anyone else's file is for check_lock_file to refuse.
      struct stat owner {};
      const bool ours = st.st_uid == ::geteuid() ||
                        (::geteuid() == 0 && ::stat(program.c_str(), &owner) == 0 && owner.st_uid == st.st_uid);
      if (S_ISREG(st.st_mode) && st.st_nlink == 1 && ours && (st.st_mode & 077) != 0 && attempt < 8) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_os_failure();
        continue;
      }
      return file;
    }
  }

  Result<bool> try_lock_file(const NativeFile& file) const override {
    auto taken = try_flock(static_cast<int>(file.get()));
    if (!taken) return std::unexpected(std::move(taken.error()));
    return *taken;
  }
};

}  // namespace

const FileServices& real_file_services() {
  static const PosixFileServices services;
  return services;
}

std::optional<std::string> path_to_utf8(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string display_path(const fs::path& path) { return path.native(); }

}  // namespace tarvolen
