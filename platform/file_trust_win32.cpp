#include <windows.h>
// After windows.h, whose types it uses.
#include <aclapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_trust.h"
#include "platform/os_win32.h"

namespace tarvolen {

namespace {

// A SID of this process's token, in a buffer of its own: the user it runs
// as (TokenUser), or the owner it gives the files it creates (TokenOwner;
// for an elevated administrator the Administrators group rather than the
// user). Both records begin with the SID's address.
std::vector<std::uint8_t> token_sid(TOKEN_INFORMATION_CLASS which) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  std::vector<std::uint8_t> sid;
  if (size >= sizeof(PSID) && GetTokenInformation(token, which, buffer.data(), size, &size)) {
    const PSID found = *reinterpret_cast<PSID*>(buffer.data());
    const DWORD length = GetLengthSid(found);
    sid.resize(length);
    if (!CopySid(length, sid.data(), found)) sid.clear();
  }
  CloseHandle(token);
  return sid;
}

std::vector<std::uint8_t> current_user_sid() { return token_sid(TokenUser); }

std::vector<std::uint8_t> well_known_sid(WELL_KNOWN_SID_TYPE type) {
  std::vector<std::uint8_t> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

}  // namespace

bool only_owner_may_write(NativeFile::Handle file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
  const std::vector<std::uint8_t> user = current_user_sid();
  const std::vector<std::uint8_t> administrators = well_known_sid(WinBuiltinAdministratorsSid);
  const std::vector<std::uint8_t> system = well_known_sid(WinLocalSystemSid);
  if (user.empty() || administrators.empty() || system.empty() || owner == nullptr) return false;
  const auto trusted = [&](PSID sid) {
    return EqualSid(sid, const_cast<std::uint8_t*>(user.data())) ||
           EqualSid(sid, const_cast<std::uint8_t*>(administrators.data())) ||
           EqualSid(sid, const_cast<std::uint8_t*>(system.data()));
  };
  if (!trusted(owner)) return false;
  // No access list at all grants everyone everything.
  if (dacl == nullptr) return false;

  constexpr ACCESS_MASK changes = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                  GENERIC_ALL | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Entries kept only for inheritance grant nothing on this file; denials
    // take nothing away from the owner's control.
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Any other kind of grant is not understood here, so not trusted.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & changes) == 0) continue;
    if (!trusted(reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart)))) return false;
  }
  return true;
}

namespace {

// Whether the owner of the open file `handle` is this user, or the owner
// this process gives the files it creates; nullopt with the system's code
// when the owner cannot be read.
Result<bool> owned_by_this_user(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return os_failure(read);
  const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
  const std::vector<std::uint8_t> user = current_user_sid();
  const std::vector<std::uint8_t> creator = token_sid(TokenOwner);
  const auto is = [owner](const std::vector<std::uint8_t>& sid) {
    return !sid.empty() && owner != nullptr && EqualSid(owner, const_cast<std::uint8_t*>(sid.data()));
  };
  return is(user) || is(creator);
}

}  // namespace

Result<void> check_lock_file(NativeFile::Handle file, const std::filesystem::path&) {
  const auto unfit = [](std::string why) { return fail(ErrorCode::failed_precondition, std::move(why)); };
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK) return unfit(std::string(lock_file_not_regular));
  if (!GetFileInformationByHandle(handle, &info)) {
    return unfit("its kind cannot be read: " + os_error_text(GetLastError()));
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return unfit(std::string(lock_file_not_regular));
  }
  if (info.nNumberOfLinks != 1) return unfit("it has " + std::to_string(info.nNumberOfLinks) + " links");
  const auto ours = owned_by_this_user(handle);
  if (!ours) return unfit("its owner cannot be read: " + ours.error().message);
  if (!*ours) return unfit("it belongs to another user");
  return {};
}

// The analogue of a folder that others may write would be one whose access
// list lets broad groups (Everyone, Authenticated Users, Users) add or
// delete its entries. Which of those a system's usual folders grant (a
// drive's root lets Authenticated Users add folders) and how wine reports
// them are not settled here, so no folder is refused on this ground: the
// swap's identity check and the owner check of the backup's name stand.
Result<bool> others_may_write(const std::filesystem::path&) { return false; }

bool owned_by_this_user(const std::filesystem::path& path, const std::filesystem::path&) {
  // No access asked for beyond reading the owner; a reparse point is looked
  // at itself.
  HANDLE opened =
      CreateFileW(long_path(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  const NativeFile file(reinterpret_cast<NativeFile::Handle>(opened));
  const auto ours = owned_by_this_user(opened);
  return ours && *ours;
}

}  // namespace tarvolen
