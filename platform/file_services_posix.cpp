#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "platform/file_services.h"
#include "platform/file_trust.h"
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
  if (auto done = file.flush_and_close(); !done) return os_failure(done.error());
  return {};
}

// Creates `target` (which must not exist) as a durable copy of `source`
// with its permission bits.
Result<void> copy_new_file(const fs::path& source, const fs::path& target) {
  NativeFile in(open_retrying(source.c_str(), O_RDONLY));
  if (!in.valid()) return last_os_failure();
  struct stat st {};
  if (::fstat(static_cast<int>(in.get()), &st) != 0) return last_os_failure();
  auto created = create_new_file(target);
  if (!created) return os_failure(created.error());
  NativeFile out = std::move(*created);
  std::optional<OsErrorCode> write_failure;
  auto read = read_in_chunks(in.get(), [&](std::span<const std::uint8_t> chunk) {
    if (auto written = write_all(out.get(), chunk); !written) write_failure = written.error();
    return !write_failure;
  });
  if (!read) return os_failure(read.error());
  if (write_failure) return os_failure(*write_failure);
  // The creation mode was filtered by the umask; set the bits exactly.
  if (::fchmod(static_cast<int>(out.get()), st.st_mode & 0777) != 0) return last_os_failure();
  return flushed(out);
}

class PosixUpdateLock final : public UpdateLock {
 public:
  explicit PosixUpdateLock(NativeFile file) : file_(std::move(file)) {}

  Result<std::string> read_record() const override { return read_update_record(file_.get()); }

  Result<void> write_record(std::string_view text) const override {
    if (::ftruncate(fd(), 0) != 0) return last_os_failure();
    if (::lseek(fd(), 0, SEEK_SET) != 0) return last_os_failure();
    auto written = write_all(file_.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return os_failure(written.error());
    // Made under a umask that lets the group write, the record would not
    // be believed (record_trusted): the writer takes that right away.
    struct stat st {};
    if (::fstat(fd(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      (void)::fchmod(fd(), st.st_mode & 07755);
    }
    if (::fsync(fd()) != 0) return last_os_failure();
    return {};
  }

  bool record_trusted() const override { return only_owner_may_write(file_.get()); }

 private:
  int fd() const { return static_cast<int>(file_.get()); }
  NativeFile file_;  // closing it releases the lock
};

class PosixFileServices final : public FileServices {
 public:
  PosixFileServices() {
    // Resolved now: once the file has been replaced, the kernel describes the
    // running image as "<path> (deleted)".
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
      executable_ = os_failure(static_cast<OsErrorCode>(ec.value()));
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
    // is cleared and then only ever created new.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_os_failure();
    // Owner-only from its creation: no other user can open the file to
    // change the checked bytes before copy_permissions hands on the bits.
    if (auto written = write_new_file(path, bytes, FileAccess::OwnerOnly); !written) {
      return os_failure(written.error().code);
    }
    return {};
  }

  Result<void> copy_permissions(const fs::path& source, const fs::path& target) const override {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return last_os_failure();
    NativeFile file(open_retrying(target.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!file.valid()) return last_os_failure();
    // Only rwx: set-id bits are not handed on to downloaded code.
    if (::fchmod(static_cast<int>(file.get()), st.st_mode & 0777) != 0) return last_os_failure();
    return flushed(file);
  }

  Result<void> remove_file(const fs::path& path) const override {
    if (::unlink(path.c_str()) != 0) return last_os_failure();
    return {};
  }

  // Nothing holds a file here: a removal never waits.
  Result<void> remove_leftover(const fs::path& path) const override { return remove_file(path); }

  Result<void> rename_replace(const fs::path& from, const fs::path& to) const override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_os_failure();
    return {};
  }

  Result<fs::path> keep_backup(const fs::path& executable, const fs::path& backup) const override {
    // Built under a temporary name and renamed over the old backup, so the
    // backup path always names a whole file too. An open file never stands
    // in the way of a rename here.
    const fs::path temp = backup.parent_path() / (".update_old_" + std::to_string(process_id()) + ".tmp");
    ::unlink(temp.c_str());  // left by a killed earlier attempt of this pid
    if (::link(executable.c_str(), temp.c_str()) != 0) {
      // File systems without hard links (FAT, some network shares).
      if (auto copied = copy_new_file(executable, temp); !copied) {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(copied.error()));
      }
    }
    if (::rename(temp.c_str(), backup.c_str()) != 0) {
      const OsErrorCode code = last_os_error_code();
      ::unlink(temp.c_str());
      return os_failure(code);
    }
    return backup;
  }

  Result<void> restore_backup(const fs::path& backup, const fs::path&) const override {
    // keep_backup never took the file away from its name.
    return remove_file(backup);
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
    if (!bytes) return os_failure(bytes.error());
    return std::move(*bytes);
  }

  Result<std::unique_ptr<FileReader>> open_reader(const fs::path& path) const override {
    NativeFile file(open_retrying(path.c_str(), O_RDONLY));
    if (!file.valid()) return last_os_failure();
    return make_file_reader(std::move(file));
  }

  Result<std::unique_ptr<UpdateLock>> lock_updates(const fs::path& executable, std::chrono::milliseconds wait,
                                                   std::stop_token stop) const override {
    const fs::path path = update_lock_path(executable);
    // O_NOFOLLOW: a link planted at the lock's name is not followed to lock
    // (or write the record into) some other file.
    NativeFile file(open_retrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644));
    if (!file.valid()) return os_failure("cannot open the update lock " + path.string(), last_os_error_code());
    // flock belongs to the open file: the kernel drops it when the holder
    // closes the file or ends, however it ends.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (::flock(static_cast<int>(file.get()), LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return os_failure("cannot lock " + path.string(), last_os_error_code());
      if (stop.stop_requested()) return fail(std::string(update_lock_wait_stopped));
      if (std::chrono::steady_clock::now() >= deadline) return fail("Another update of this program is in progress");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::make_unique<PosixUpdateLock>(std::move(file));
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
