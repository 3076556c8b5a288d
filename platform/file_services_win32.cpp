#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/win32_text.h"

namespace tarvolen {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> os_failure(DWORD code) { return fail(system_error_text(code)); }
std::unexpected<Error> last_os_failure() { return os_failure(GetLastError()); }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  bool close() {
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE h_;
};

// Replaces the target, and returns only once the rename is on disk.
constexpr DWORD move_flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

Result<fs::path> module_file_name() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return last_os_failure();
    if (got < buffer.size()) return fs::path(std::wstring(buffer.data(), got));
    // Truncated: the path is longer than the buffer.
    if (buffer.size() >= 32768) return os_failure(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

class WindowsFileServices final : public FileServices {
 public:
  WindowsFileServices() : executable_(module_file_name()) {}

  Result<fs::path> current_executable() const override { return executable_; }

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
    // only ever created. CREATE_NEW fails on any name that reappears in
    // between, and FILE_FLAG_OPEN_REPARSE_POINT keeps even that from
    // following it.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_os_failure();
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_os_failure();
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
      DWORD written = 0;
      if (!WriteFile(file.get(), data, chunk, &written, nullptr)) return last_os_failure();
      if (written == 0) return os_failure(ERROR_WRITE_FAULT);
      data += written;
      left -= written;
    }
    if (!FlushFileBuffers(file.get())) return last_os_failure();
    if (!file.close()) return last_os_failure();
    return {};
  }

  // Windows files carry no execute bits; a new file can be run as it is.
  Result<void> copy_permissions(const fs::path&, const fs::path&) const override { return {}; }

  Result<void> remove_file(const fs::path& path) const override {
    if (!DeleteFileW(path.c_str())) return last_os_failure();
    return {};
  }

  Result<void> rename_replace(const fs::path& from, const fs::path& to) const override {
    if (!MoveFileExW(from.c_str(), to.c_str(), move_flags)) return last_os_failure();
    return {};
  }

  // A running executable's name cannot be given to another file here, but
  // the file can be renamed. The earlier backup is deleted; when it is a
  // running image (this process's own after its first update) Windows
  // refuses, so it is renamed aside under this process's id, and a later
  // swap deletes it once no process runs it. Then the executable moves to
  // the backup name, and its own name names no file until the staging file
  // is renamed over it: Windows has no single call that replaces a running
  // image's name, so that gap of one rename is the shortest there is.
  Result<void> keep_backup(const fs::path& executable, const fs::path& backup) const override {
    if (!DeleteFileW(backup.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) set_aside(backup);
    // A reparse point at the backup name is replaced as a name, not followed.
    if (!MoveFileExW(executable.c_str(), backup.c_str(), move_flags)) return last_os_failure();
    return {};
  }

  Result<void> restore_backup(const fs::path& backup, const fs::path& executable) const override {
    if (!MoveFileExW(backup.c_str(), executable.c_str(), move_flags)) return last_os_failure();
    return {};
  }

  // MOVEFILE_WRITE_THROUGH has already waited for each rename to reach the
  // disk.
  Result<void> sync_directory(const fs::path&) const override { return {}; }

 private:
  // Renames `file` to ".update_old_<pid>_<n>.tmp" beside it, with the first
  // n not taken. A failure is ignored: the rename to the backup name then
  // reports what is in the way.
  void set_aside(const fs::path& file) const {
    // A directory is not an earlier backup: the rename reports it.
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    for (unsigned n = 1; n <= 100; ++n) {
      const fs::path aside =
          file.parent_path() / (L".update_old_" + std::to_wstring(process_id()) + L"_" + std::to_wstring(n) + L".tmp");
      if (MoveFileExW(file.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return;
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return;
    }
  }

  Result<fs::path> executable_;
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
