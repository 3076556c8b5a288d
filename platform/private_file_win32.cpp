#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/private_file.h"
#include "platform/win32_text.h"

namespace tarvolen {

namespace {

std::unexpected<Error> os_failure(const std::string& what, DWORD code) {
  return fail(what, Error(system_error_text(code)));
}

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// "S-1-5-21-…": the user this process runs as.
Result<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return os_failure("cannot read the user", GetLastError());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const BOOL read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const DWORD read_error = GetLastError();
  CloseHandle(token);
  if (!read) return os_failure("cannot read the user", read_error);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return os_failure("cannot read the user", GetLastError());
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace

Result<void> write_new_private_file(const std::filesystem::path& path, std::string_view text) {
  const std::string name = path.string();
  auto sid = current_user_sid();
  if (!sid) return fail("cannot create " + name, std::move(sid.error()));
  // A protected access list (no entries inherited from the directory) with
  // one entry: full access for this user. Nobody else is granted anything.
  const std::wstring descriptor = L"D:P(A;;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &security, nullptr)) {
    return os_failure("cannot create " + name, GetLastError());
  }
  std::unique_ptr<void, LocalFreeDeleter> security_owner(security);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security, FALSE};

  // CREATE_NEW: anything at the path, a planted link included, fails here.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      return fail("refusing to overwrite existing file " + name);
    }
    return os_failure("cannot create " + name, code);
  }
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(file);
      return os_failure("cannot write " + name, code);
    }
    if (written == 0) {  // no progress: the loop would never end
      CloseHandle(file);
      return os_failure("cannot write " + name, ERROR_WRITE_FAULT);
    }
    data += written;
    left -= written;
  }
  const bool flushed = FlushFileBuffers(file) != 0;
  const DWORD flush_error = GetLastError();
  if (!CloseHandle(file) || !flushed) return os_failure("cannot write " + name, flushed ? GetLastError() : flush_error);
  return {};
}

}  // namespace tarvolen
