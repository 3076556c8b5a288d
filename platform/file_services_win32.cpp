#include <windows.h>

#include <string>
#include <vector>

#include "file_services.h"
#include "win32_text.h"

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

  Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) const override {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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
  // the file can be renamed: the earlier backup is deleted (a failure is
  // ignored; the rename then reports what is in the way) and the executable
  // moved to the backup name.
  Result<void> keep_backup(const fs::path& executable, const fs::path& backup) const override {
    DeleteFileW(backup.c_str());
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
