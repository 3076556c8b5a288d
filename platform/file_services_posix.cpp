#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "platform/file_services.h"
#include "platform/os.h"

namespace tarvolen {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> os_failure(int code) { return fail(os_error_text(code)); }
std::unexpected<Error> last_os_failure() { return os_failure(errno); }

// Closes on scope exit unless released; close errors that matter are checked
// explicitly by the callers before release.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the result.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool write_bytes(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// fsync, then close: a file is only reported written once it is on disk.
Result<void> flush_and_close(Fd& fd) {
  if (::fsync(fd.get()) != 0) return last_os_failure();
  if (fd.close() != 0) return last_os_failure();
  return {};
}

// Creates `target` (which must not exist) as a durable copy of `source`
// with its permission bits.
Result<void> copy_new_file(const fs::path& source, const fs::path& target) {
  Fd in(open_retrying(source.c_str(), O_RDONLY));
  if (!in.valid()) return last_os_failure();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_os_failure();
  Fd out(open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777));
  if (!out.valid()) return last_os_failure();
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_failure();
    }
    if (n == 0) break;
    if (!write_bytes(out.get(), buffer, static_cast<std::size_t>(n))) return last_os_failure();
  }
  // The creation mode was filtered by the umask; set the bits exactly.
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return last_os_failure();
  return flush_and_close(out);
}

class PosixFileServices final : public FileServices {
 public:
  PosixFileServices() {
    // Resolved now: once the file has been replaced, the kernel describes the
    // running image as "<path> (deleted)".
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
      executable_ = os_failure(ec.value());
    } else {
      executable_ = std::move(path);
    }
  }

  Result<fs::path> current_executable() const override { return executable_; }

  std::uint64_t process_id() const override { return static_cast<std::uint64_t>(::getpid()); }

  bool process_running(std::uint64_t pid) const override {
    // 0 and ids beyond pid_t would name a process group or every process.
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // EPERM: it exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) const override {
    // A planted link (symbolic or hard) must not redirect the write: the name
    // is cleared and then only ever created, and O_EXCL fails on any name
    // that reappears in between.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_os_failure();
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!fd.valid()) return last_os_failure();
    if (!write_bytes(fd.get(), bytes.data(), bytes.size())) return last_os_failure();
    return flush_and_close(fd);
  }

  Result<void> copy_permissions(const fs::path& source, const fs::path& target) const override {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return last_os_failure();
    Fd fd(open_retrying(target.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!fd.valid()) return last_os_failure();
    // Only rwx: set-id bits are not handed on to downloaded code.
    if (::fchmod(fd.get(), st.st_mode & 0777) != 0) return last_os_failure();
    return flush_and_close(fd);
  }

  Result<void> remove_file(const fs::path& path) const override {
    if (::unlink(path.c_str()) != 0) return last_os_failure();
    return {};
  }

  Result<void> rename_replace(const fs::path& from, const fs::path& to) const override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_os_failure();
    return {};
  }

  Result<void> keep_backup(const fs::path& executable, const fs::path& backup) const override {
    // Built under a temporary name and renamed over the old backup, so the
    // backup path always names a whole file too.
    const fs::path temp = backup.parent_path() / (".update_old_" + std::to_string(process_id()) + ".tmp");
    ::unlink(temp.c_str());  // left by a killed earlier attempt of this pid
    if (::link(executable.c_str(), temp.c_str()) != 0) {
      // File systems without hard links (FAT, some network shares).
      if (auto copied = copy_new_file(executable, temp); !copied) {
        ::unlink(temp.c_str());
        return copied;
      }
    }
    if (::rename(temp.c_str(), backup.c_str()) != 0) {
      int code = errno;
      ::unlink(temp.c_str());
      return os_failure(code);
    }
    return {};
  }

  Result<void> restore_backup(const fs::path& backup, const fs::path&) const override {
    // keep_backup never took the file away from its name.
    return remove_file(backup);
  }

  Result<void> sync_directory(const fs::path& directory) const override {
    Fd fd(open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) return last_os_failure();
    // Some file systems cannot sync a directory and say EINVAL; nothing more
    // can be done there.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_os_failure();
    return {};
  }

 private:
  Result<fs::path> executable_;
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
