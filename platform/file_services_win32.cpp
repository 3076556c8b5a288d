#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/file_services.h"
#include "platform/file_trust.h"
#include "platform/os.h"
#include "platform/os_win32.h"

namespace tarvolen {

namespace fs = std::filesystem;

namespace {

// Replaces the target, and returns only once the rename is on disk.
constexpr DWORD move_flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// Every call below names its files in the long form and waits out a
// passing hold by another process.
BOOL move_file(const fs::path& from, const fs::path& to, DWORD flags) {
  const std::wstring source = long_path(from), target = long_path(to);
  return retry_while_held({source.c_str(), target.c_str()},
                          [&] { return MoveFileExW(source.c_str(), target.c_str(), flags); });
}

BOOL delete_file(const fs::path& path) {
  const std::wstring name = long_path(path);
  return retry_while_held({name.c_str()}, [&] { return DeleteFileW(name.c_str()); });
}

// Open for reading, sharing every right: the file may be the running image,
// and others may go on reading, writing, renaming or deleting it.
Result<NativeFile> open_for_reading(const fs::path& path) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  const std::wstring name = long_path(path);
  const BOOL ok = retry_while_held({name.c_str()}, [&] {
    opened = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return opened != INVALID_HANDLE_VALUE;
  });
  if (!ok) return last_os_failure();
  return NativeFile(reinterpret_cast<NativeFile::Handle>(opened));
}

bool names_a_file(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class WindowsUpdateLock final : public UpdateLock {
 public:
  explicit WindowsUpdateLock(NativeFile file) : file_(std::move(file)) {}

  Result<std::string> read_record() const override { return read_update_record(file_.get()); }

  Result<void> write_record(std::string_view text) const override {
    // A link made to the file since it was locked would carry the record
    // into another name's file.
    if (auto fault = lock_file_fault(file_.get())) return fail("refusing to write the update lock: " + *fault);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle())) return last_os_failure();
    auto written = write_all(file_.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return os_failure(written.error());
    return {};
  }

  bool record_trusted() const override { return only_owner_may_write(file_.get()); }

 private:
  HANDLE handle() const { return reinterpret_cast<HANDLE>(file_.get()); }
  NativeFile file_;  // closing it releases the lock
};

class WindowsFileServices final : public FileServices {
 public:
  Result<fs::path> current_executable() const override { return executable_path(); }

  std::uint64_t process_id() const override { return GetCurrentProcessId(); }

  bool process_running(std::uint64_t pid) const override {
    if (pid == 0 || pid > MAXDWORD) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // ERROR_INVALID_PARAMETER: no such process. Any other refusal (access
    // denied) means it exists.
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    // A process that has ended stays openable while someone holds a handle.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
  }

  Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) const override {
    // A planted reparse point or hard link must not redirect the write: the
    // name is cleared (DeleteFileW removes a link, not its target) and then
    // only ever created new. No other process may open it while it is
    // written (no sharing). Its access list is the folder's, which the
    // executable's name keeps after the rename: an owner-only list would
    // shut other users out of a program installed for all of them, and
    // whoever the folder lets change the file may change the executable.
    if (!delete_file(path) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_os_failure();
    if (auto written = write_new_file(path, bytes); !written) return os_failure(written.error().code);
    return {};
  }

  // Windows files carry no execute bits; a new file can be run as it is.
  Result<void> copy_permissions(const fs::path&, const fs::path&) const override { return {}; }

  Result<void> remove_file(const fs::path& path) const override {
    if (!delete_file(path)) return last_os_failure();
    return {};
  }

  Result<void> remove_leftover(const fs::path& path) const override {
    if (!DeleteFileW(long_path(path).c_str())) return last_os_failure();
    return {};
  }

  Result<void> rename_replace(const fs::path& from, const fs::path& to) const override {
    if (!move_file(from, to, move_flags)) return last_os_failure();
    return {};
  }

  // What keep_backup promises is told in file_services.h. Windows has no
  // single call that gives a running image's name to another file, so the
  // executable itself moves to the backup name: its own name then names no
  // file until the staging file follows, the shortest gap there is.
  Result<fs::path> keep_backup(const fs::path& executable, const fs::path& backup) const override {
    fs::path target = backup;
    if (!delete_file(backup) && GetLastError() != ERROR_FILE_NOT_FOUND && !set_aside(backup) && names_a_file(backup)) {
      target = free_backup_name(backup);
    }
    // A reparse point at the backup name is replaced as a name, not followed.
    if (!move_file(executable, target, move_flags)) return last_os_failure();
    return target;
  }

  // keep_backup has already given the backup its name.
  Result<fs::path> settle_backup(const fs::path& kept, const fs::path&) const override { return kept; }

  Result<void> restore_backup(const fs::path& backup, const fs::path& executable) const override {
    if (!move_file(backup, executable, move_flags)) return last_os_failure();
    return {};
  }

  // MOVEFILE_WRITE_THROUGH has already waited for each rename to reach the
  // disk.
  Result<void> sync_directory(const fs::path&) const override { return {}; }

  Result<std::vector<std::uint8_t>> read_file(const fs::path& path) const override {
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto bytes = read_to_end(file->get());
    if (!bytes) return os_failure(bytes.error());
    return std::move(*bytes);
  }

  Result<std::unique_ptr<FileReader>> open_reader(const fs::path& path) const override {
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return make_file_reader(std::move(*file));
  }

  LockResult lock_updates(const fs::path& executable, std::chrono::milliseconds wait,
                          std::stop_token stop) const override {
    const fs::path path = update_lock_path(executable);
    const std::wstring name = long_path(path);
    const auto open = [&]() -> Result<NativeFile> {
      HANDLE opened = INVALID_HANDLE_VALUE;
      // Shared opening: only the byte-range lock below excludes, and the
      // system drops it when its holder closes the file or ends, however it
      // ends. Without FILE_SHARE_DELETE nobody can rename or delete the file
      // while it is open. A reparse point is opened itself, and refused.
      const BOOL ok = retry_while_held({name.c_str()}, [&] {
        opened = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return opened != INVALID_HANDLE_VALUE;
      });
      if (!ok) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          return fail("refusing the update lock " + display_path(path) + ": it is not a regular file");
        }
        return os_failure("cannot open the update lock " + display_path(path), error);
      }
      return NativeFile(reinterpret_cast<NativeFile::Handle>(opened));
    };
    const auto try_lock = [](const NativeFile& file) -> std::expected<bool, OsErrorCode> {
      // The whole possible range, so the lock covers the record however long.
      OVERLAPPED at{};
      if (LockFileEx(reinterpret_cast<HANDLE>(file.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &at)) {
        return true;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
      return std::unexpected(error);
    };
    return wait_for_update_lock(path, wait, stop, open, try_lock, [](NativeFile file) -> std::unique_ptr<UpdateLock> {
      return std::make_unique<WindowsUpdateLock>(std::move(file));
    });
  }

 private:
  // Renames `file` to ".update_old_<pid>_<n>.tmp" beside it, with the first
  // n not taken; false when that is not possible.
  bool set_aside(const fs::path& file) const {
    // A directory is not an earlier backup: the rename reports it.
    if (!names_a_file(file)) return false;
    for (unsigned n = 1; n <= 100; ++n) {
      const fs::path aside =
          file.parent_path() / (L".update_old_" + std::to_wstring(process_id()) + L"_" + std::to_wstring(n) + L".tmp");
      if (move_file(file, aside, MOVEFILE_WRITE_THROUGH)) return true;
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
    }
    return false;
  }

  // "<name>.1.old", "<name>.2.old", …: the first that names nothing. Past
  // that many held backups the original name stands and the rename reports
  // what is in the way.
  static fs::path free_backup_name(const fs::path& backup) {
    const fs::path stem = backup.parent_path() / backup.stem();
    for (unsigned n = 1; n <= 100; ++n) {
      // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on "." + text.
      std::string suffix(".");
      suffix += std::to_string(n);
      suffix += ".old";
      const fs::path candidate = sibling_path(stem, "", suffix);
      if (GetFileAttributesW(long_path(candidate).c_str()) == INVALID_FILE_ATTRIBUTES) return candidate;
    }
    return backup;
  }
};

}  // namespace

const FileServices& real_file_services() {
  static const WindowsFileServices services;
  return services;
}

std::optional<std::string> path_to_utf8(const fs::path& path) { return wide_to_utf8(path.native()); }

std::string display_path(const fs::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  // Without WC_ERR_INVALID_CHARS unpaired surrogates become U+FFFD.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace tarvolen
