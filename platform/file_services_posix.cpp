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
  PosixUpdateLock(NativeFile file, NativeFile directory) : file_(std::move(file)), directory_(std::move(directory)) {}

  Result<std::string> read_record() const override { return read_update_record(file_.get()); }

  Result<void> write_record(std::string_view text) const override {
    // A link made to the file since it was locked would carry the record
    // into another name's file.
    if (auto fault = lock_file_fault(file_.get())) return fail("refusing to write the update lock: " + *fault);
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
    return {};
  }

  bool record_trusted() const override { return only_owner_may_write(file_.get()); }

 private:
  int fd() const { return static_cast<int>(file_.get()); }
  NativeFile file_;       // closing it releases the lock
  NativeFile directory_;  // and this the folder's (invalid where a folder cannot be locked)
};

// flock without waiting: true when taken, false while another holds it.
std::expected<bool, OsErrorCode> try_flock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return std::unexpected(last_os_error_code());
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

  Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) const override {
    // A planted link (symbolic or hard) must not redirect the write: the name
    // is cleared and then only ever created new.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_os_failure();
    // Owner-only from its creation: no other user can open the file to
    // change the checked bytes before copy_permissions hands on the bits.
    // Flushed there, after the bits: one fsync for both, not one each.
    if (auto written = write_new_file(path, bytes, FileAccess::OwnerOnly, NewFileFlush::LeaveToCaller); !written) {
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
    // The bytes write_file left unflushed and the bits, to stable storage
    // together: both must be there before the rename makes the file the
    // program.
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
    // Kept under a temporary name and renamed over the earlier backup only
    // once the new file is in place (settle_backup): until then the earlier
    // backup stays whole, and a failed swap leaves it as it was. An open
    // file never stands in the way of a rename here.
    // A folder at the backup name could never take the file: said now,
    // before anything moves.
    struct stat at_backup {};
    if (::lstat(backup.c_str(), &at_backup) == 0 && S_ISDIR(at_backup.st_mode)) return os_failure(EISDIR);
    const fs::path kept = backup.parent_path() / (".update_old_" + std::to_string(process_id()) + ".tmp");
    ::unlink(kept.c_str());  // left by a killed earlier attempt of this pid
    if (::link(executable.c_str(), kept.c_str()) != 0) {
      // File systems without hard links (FAT, some network shares).
      if (auto copied = copy_new_file(executable, kept); !copied) {
        ::unlink(kept.c_str());
        return std::unexpected(std::move(copied.error()));
      }
    }
    return kept;
  }

  Result<fs::path> settle_backup(const fs::path& kept, const fs::path& backup) const override {
    // rename(2) between two links of one file does nothing and succeeds,
    // which would leave the temporary name behind.
    const auto kept_id = file_identity(kept);
    const auto backup_id = file_identity(backup);
    if (kept_id && backup_id && *kept_id == *backup_id) {
      if (::unlink(kept.c_str()) != 0) return last_os_failure();
      return backup;
    }
    if (::rename(kept.c_str(), backup.c_str()) != 0) return last_os_failure();
    return backup;
  }

  Result<void> restore_backup(const fs::path& kept, const fs::path&) const override {
    // keep_backup never took the file away from its name, nor replaced the
    // earlier backup: only the temporary name goes.
    return remove_file(kept);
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

  LockResult lock_updates(const fs::path& executable, std::chrono::milliseconds wait,
                          std::stop_token stop) const override {
    const fs::path path = update_lock_path(executable);
    // The folder is locked too: a lock file renamed away while held would
    // let the next process lock a new file at the name, but the folder
    // stays the one folder. Older releases lock the file alone, so the file
    // is locked as well. A folder that cannot be locked (some network file
    // systems) leaves the file's lock alone to exclude.
    NativeFile directory(open_retrying(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY));
    const auto open = [&]() -> Result<NativeFile> {
      // O_NOFOLLOW: a symbolic link at the name is refused, not followed;
      // O_NONBLOCK: a pipe planted there cannot hold the open up.
      NativeFile file(open_retrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644));
      if (file.valid()) return file;
      const OsErrorCode code = last_os_error_code();
      if (code == ELOOP) return fail("refusing the update lock " + path.string() + ": it is a symbolic link");
      if (code == EISDIR) return fail("refusing the update lock " + path.string() + ": it is not a regular file");
      return os_failure("cannot open the update lock " + path.string(), code);
    };
    const auto try_lock = [&](const NativeFile& file) -> std::expected<bool, OsErrorCode> {
      if (directory.valid()) {
        auto folder = try_flock(static_cast<int>(directory.get()));
        if (!folder) {
          directory = NativeFile();  // cannot be locked here: the file's lock alone
        } else if (!*folder) {
          return false;
        }
      }
      auto taken = try_flock(static_cast<int>(file.get()));
      // The folder's lock is not kept while the file's is someone else's.
      if ((!taken || !*taken) && directory.valid()) ::flock(static_cast<int>(directory.get()), LOCK_UN);
      return taken;
    };
    // flock belongs to the open file: the kernel drops it when the holder
    // closes the file or ends, however it ends.
    return wait_for_update_lock(path, wait, stop, open, try_lock, [&](NativeFile file) -> std::unique_ptr<UpdateLock> {
      return std::make_unique<PosixUpdateLock>(std::move(file), std::move(directory));
    });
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
