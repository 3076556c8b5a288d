#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <stdexcept>
#include <vector>

#include "tests/support/system.h"

namespace tarvolen::test {

bool running_on_windows() { return true; }

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool has_pseudo_terminals() { return false; }

namespace {

std::wstring wine_overrides_key(const std::string& program_name) {
  return L"Software\\Wine\\AppDefaults\\" + std::wstring(program_name.begin(), program_name.end()) + L"\\DllOverrides";
}

}  // namespace

NativeDllsFirst::NativeDllsFirst(const std::string& program_name, const std::vector<std::string>& dlls)
    : program_name_(program_name) {
  if (!running_under_wine()) return;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, wine_overrides_key(program_name).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create wine's DllOverrides key for " + program_name);
  }
  static constexpr wchar_t native_first[] = L"native,builtin";
  for (const std::string& dll : dlls) {
    const std::wstring name(dll.begin(), dll.end());
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(native_first), sizeof native_first);
  }
  RegCloseKey(key);
}

NativeDllsFirst::~NativeDllsFirst() {
  if (running_under_wine()) RegDeleteKeyW(HKEY_CURRENT_USER, wine_overrides_key(program_name_).c_str());
}

std::string closed_pipe_error_text() {
  // As the program words system errors: the wide text in UTF-8.
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_NO_DATA, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text(WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), static_cast<int>(text.size()), nullptr,
                      nullptr);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text + " (os error " + std::to_string(ERROR_NO_DATA) + ")";
}

std::string make_fifo(const std::filesystem::path&) { return "Windows has no named pipes in its file system"; }

std::string give_to_another_user(const std::filesystem::path&) {
  return "a file is given another owner only with a privilege the tests do not hold (and wine keeps no owners)";
}

// The soak and memory figures are read from /proc: measured on Linux only.
std::optional<ProcessFigures> process_figures() { return std::nullopt; }

void let_everyone_write(const std::filesystem::path& path) {
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl,
                            nullptr, &security) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot read the access list of " + path.string());
  }
  EXPLICIT_ACCESS_W grant{};
  grant.grfAccessPermissions = FILE_GENERIC_WRITE;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.grfInheritance = NO_INHERITANCE;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  wchar_t everyone[] = L"EVERYONE";
  grant.Trustee.ptstrName = everyone;
  PACL new_dacl = nullptr;
  const DWORD made = SetEntriesInAclW(1, &grant, old_dacl, &new_dacl);
  const DWORD set = made == ERROR_SUCCESS
                        ? SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION, nullptr, nullptr, new_dacl, nullptr)
                        : made;
  LocalFree(new_dacl);
  LocalFree(security);
  if (set != ERROR_SUCCESS) throw std::runtime_error("cannot let everyone write " + path.string());
}

bool only_owner_may_access(const std::filesystem::path& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const BOOL read = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!read) return false;
  const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &security) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool owner_only = dacl != nullptr && GetSecurityDescriptorControl(security, &control, &revision) &&
                    (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; owner_only && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) owner_only = false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (owner_only && header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      owner_only = EqualSid(const_cast<DWORD*>(&allowed->SidStart), me) != 0;
    }
  }
  LocalFree(security);
  return owner_only;
}

std::string access_list_text(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &security) != ERROR_SUCCESS) {
    return "";
  }
  wchar_t* text = nullptr;
  const BOOL made = ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1,
                                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
  LocalFree(security);
  if (!made) return "";
  std::wstring wide(text);
  LocalFree(text);
  // The user's SID as "ME".
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      const std::wstring me(sid);
      LocalFree(sid);
      for (std::size_t at; (at = wide.find(me)) != std::wstring::npos;) wide.replace(at, me.size(), L"ME");
    }
    CloseHandle(token);
  }
  return std::string(wide.begin(), wide.end());  // SDDL is ASCII
}

std::string owner_only_access_list_text() {
  return running_under_wine() ? "D:(A;;FA;;;SY)(A;;FA;;;ME)" : "D:P(A;;FA;;;ME)";
}

void kill_current_process() {
  TerminateProcess(GetCurrentProcess(), windows_kill_exit_code);
  ExitProcess(windows_kill_exit_code);  // not reached
}

std::intptr_t open_for_hold(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot hold " + path.string() + " open: error " + std::to_string(GetLastError()));
  }
  return reinterpret_cast<std::intptr_t>(handle);
}

void close_hold(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace tarvolen::test
