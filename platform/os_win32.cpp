#include <windows.h>
// After windows.h, whose types they use.
#include <sddl.h>
#include <shellapi.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/os_win32.h"

namespace tarvolen {

std::optional<std::string> env_var(const char* name) {
  auto wide_name = utf8_to_wide(name);
  if (!wide_name) return std::nullopt;
  DWORD needed = GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  DWORD got = GetEnvironmentVariableW(wide_name->c_str(), value.data(), needed);
  if (got >= needed) return std::nullopt;
  value.resize(got);
  return wide_to_utf8(value);  // nullopt for unpaired surrogates
}

std::vector<std::string> command_line_args(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    // An argument that is not valid Unicode is passed on lossily converted.
    args.push_back(wide_to_utf8(wide[i]).value_or(std::string("\xEF\xBF\xBD")));
  }
  LocalFree(wide);
  return args;
}

OsErrorCode last_os_error_code() { return GetLastError(); }

std::string os_error_text(OsErrorCode code) {
  wchar_t* buffer = nullptr;
  DWORD len =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (len != 0 && buffer != nullptr) {
    text = wide_to_utf8(std::wstring_view(buffer, len)).value_or("");
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (text.empty()) text = "error";
  return text + " (os error " + std::to_string(code) + ")";
}

ErrorCode error_code_of_os(OsErrorCode code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ErrorCode::not_found;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorCode::already_exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorCode::permission_denied;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorCode::resource_exhausted;
    case ERROR_DIRECTORY:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_NOT_SAME_DEVICE:
      return ErrorCode::failed_precondition;
    case ERROR_SHARING_VIOLATION:  // another process holds the file
    case ERROR_LOCK_VIOLATION:
      return ErrorCode::aborted;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
      return ErrorCode::deadline_exceeded;
    case ERROR_CANCELLED:
    case ERROR_OPERATION_ABORTED:
      return ErrorCode::cancelled;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NO_UNICODE_TRANSLATION:
      return ErrorCode::invalid_argument;
    default:
      return ErrorCode::unknown;
  }
}

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\")) return text;
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() > 2 && separator(text[0]) && separator(text[1])) {
    // A share, \\server\share\…, which libstdc++'s path does not count as
    // absolute.
    return L"\\\\?\\UNC\\" + std::filesystem::path(text.substr(2)).lexically_normal().make_preferred().native();
  }
  if (!path.is_absolute()) return text;
  return L"\\\\?\\" + path.lexically_normal().make_preferred().native();
}

bool held_by_another(DWORD error, std::initializer_list<const wchar_t*> names) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  // Access denied is passing only on a plain file (a scanner has it open)
  // or one being deleted; a directory, a read-only file or a folder that
  // refuses stays as it is, so waiting would only delay the failure.
  bool passing = false;
  for (const wchar_t* name : names) {
    const DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // A pending deletion reads as access denied; an empty name is no cause.
      if (GetLastError() == ERROR_ACCESS_DENIED) passing = true;
      continue;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    passing = true;
  }
  return passing;
}

bool wait_before_retry(unsigned attempt) {
  // 50, 100, 200, 400 ms, then 500 ms at a time, while the waits add up to
  // no more than the bound: 10 tries within 2.75 s.
  const auto delay = [](unsigned n) { return std::chrono::milliseconds(n < 4 ? 50 << n : 500); };
  std::chrono::milliseconds waited{0};
  for (unsigned n = 0; n < attempt; ++n) waited += delay(n);
  if (waited + delay(attempt) > held_file_retry_bound) return false;
  std::this_thread::sleep_for(delay(attempt));
  return true;
}

NativeFile::~NativeFile() {
  if (valid()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<void> NativeFile::close() {
  if (!CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, invalid)))) return last_os_failure();
  return {};
}

Result<void> NativeFile::flush_and_close() {
  const bool flushed = FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)) != 0;
  const DWORD flush_error = GetLastError();
  // Closed whatever the flush said; the flush's failure is the one reported.
  auto closed = close();
  if (!flushed) return os_failure(flush_error);
  return closed;
}

Result<void> write_all(NativeFile::Handle handle, std::span<const std::uint8_t> bytes) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_os_failure();
    if (written == 0) return os_failure(ERROR_WRITE_FAULT);
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<void> replace_content(NativeFile::Handle handle, std::span<const std::uint8_t> bytes) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return last_os_failure();
  return write_all(handle, bytes);
}

Result<std::size_t> read_at(NativeFile::Handle handle, std::uint64_t offset, std::span<std::uint8_t> out) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  std::size_t got = 0;
  while (got < out.size()) {
    // On a handle opened for synchronous use, the offset places the read.
    const std::uint64_t at_offset = offset + got;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(at_offset);
    at.OffsetHigh = static_cast<DWORD>(at_offset >> 32);
    const std::size_t left = out.size() - got;
    const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    DWORD n = 0;
    if (!ReadFile(h, out.data() + got, chunk, &n, &at)) {
      // The end of the file, where a read at an offset says so as an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return last_os_failure();
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<std::uint64_t> file_size(NativeFile::Handle handle) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size)) return last_os_failure();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::wstring> current_user_sid_text() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return last_os_failure();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const BOOL read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const DWORD read_error = GetLastError();
  CloseHandle(token);
  if (!read) return os_failure(read_error);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return last_os_failure();
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

Result<NativeFile> create_new_file(const std::filesystem::path& path, FileAccess access) {
  std::unique_ptr<void, LocalFreeDeleter> security;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  if (access == FileAccess::OwnerOnly) {
    auto sid = current_user_sid_text();
    if (!sid) return std::unexpected(std::move(sid.error()));
    // A protected access list (nothing inherited from the directory) with
    // one entry: full access for this user. Nobody else is granted anything.
    const std::wstring descriptor = L"D:P(A;;FA;;;" + *sid + L")";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &made, nullptr)) {
      return last_os_failure();
    }
    security.reset(made);
    attributes.lpSecurityDescriptor = made;
  }
  // CREATE_NEW fails on anything at the name, and FILE_FLAG_OPEN_REPARSE_POINT
  // keeps even a reparse point that appears there from being followed.
  HANDLE file = INVALID_HANDLE_VALUE;
  const std::wstring name = long_path(path);
  const BOOL created = retry_while_held({name.c_str()}, [&] {
    file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  if (!created) return last_os_failure();
  return NativeFile(reinterpret_cast<NativeFile::Handle>(file));
}

Result<FileIdentity> file_identity(NativeFile::Handle handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info)) return last_os_failure();
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
  // No access asked for, every sharing allowed: the name is looked at, never
  // held against others; a reparse point is opened itself, not followed.
  const std::wstring name = long_path(path);
  HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_os_failure();
  const NativeFile opened(reinterpret_cast<NativeFile::Handle>(file));
  return file_identity(opened.get());
}

// Only a package manager's answers are kept by a stamp, and no package
// manager owns files here (package_owner_win32.cpp).
Result<FileStamp> file_stamp(const std::filesystem::path&) {
  return os_failure(static_cast<OsErrorCode>(ERROR_NOT_SUPPORTED));
}

namespace detail {

Result<std::filesystem::path> running_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return last_os_failure();
    if (got < buffer.size()) {
      std::wstring path(buffer.data(), got);
      // Kept in the form callers know; long_path adds the prefix per call.
      if (path.starts_with(L"\\\\?\\UNC\\"))
        path = L"\\\\" + path.substr(8);
      else if (path.starts_with(L"\\\\?\\"))
        path = path.substr(4);
      return std::filesystem::path(path);
    }
    // Truncated: the path is longer than the buffer.
    if (buffer.size() >= 32768) return os_failure(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

void remove_native_file(const std::filesystem::path& path) {
  const std::wstring name = long_path(path);
  retry_while_held({name.c_str()}, [&] { return DeleteFileW(name.c_str()); });
}

}  // namespace detail

}  // namespace tarvolen
