#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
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

// A security descriptor from its text form; empty on failure (GetLastError).
std::unique_ptr<void, LocalFreeDeleter> security_descriptor(const std::wstring& text) {
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &made, nullptr)) return {};
  return std::unique_ptr<void, LocalFreeDeleter>(made);
}

// The lock file's access list: this user, SYSTEM and the Administrators
// group, nothing inherited from the folder.
Result<std::wstring> lock_file_security() {
  auto sid = current_user_sid_text();
  if (!sid) return std::unexpected(std::move(sid.error()));
  return L"D:P(A;;FA;;;" + *sid + L")(A;;FA;;;SY)(A;;FA;;;BA)";
}

// Whether only those lock_file_security names may open the lock file
// `file`: every grant, its own or inherited, is to this user, SYSTEM or the
// Administrators group.
bool only_its_owner_may_open(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
  if (dacl == nullptr) return false;
  auto user = current_user_sid_text();
  if (!user) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(
            &const_cast<ACCESS_ALLOWED_ACE*>(static_cast<const ACCESS_ALLOWED_ACE*>(entry))->SidStart, &text)) {
      return false;
    }
    const std::wstring sid(text);
    LocalFree(text);
    if (sid != *user && sid != L"S-1-5-18" && sid != L"S-1-5-32-544") return false;
  }
  return true;
}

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

  bool renames_over_running_programs() const override { return false; }

  Result<FileIdentity> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) const override {
    // A planted reparse point or hard link must not redirect the write: the
    // name is cleared (DeleteFileW removes a link, not its target) and then
    // only ever created new. No other process may open it while it is
    // written (no sharing), and its access list grants this user alone until
    // copy_access gives it the previous program's in one call.
    if (!delete_file(path) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_os_failure();
    auto created = create_new_file(path, FileAccess::OwnerOnly);
    if (!created) return std::unexpected(std::move(created.error()));
    NativeFile file = std::move(*created);
    const auto identity = file_identity(file.get());
    auto written = write_all(file.get(), bytes);
    auto closed = file.flush_and_close();
    if (!identity || !written || !closed) {
      Error error = !identity ? identity.error() : !written ? written.error() : closed.error();
      delete_file(path);
      return fail(std::move(error));
    }
    return *identity;
  }

  Result<FileIdentity> copy_file(const fs::path& source, const fs::path& target) const override {
    auto in = open_for_reading(source);
    if (!in) return std::unexpected(std::move(in.error()));
    return copy_to_private_file(in->get(), target, NewFileFlush::Flush);
  }

  // Files carry no execute bits here, and a new file can be run as it is;
  // what it needs is the previous program's own access list entries (those
  // set on it, not inherited from the folder, which the new file inherits
  // once its list is no longer protected), or its whole list where it
  // inherits nothing: one call replaces the owner-only list it was created
  // with. write_file has already flushed the bytes.
  Result<void> copy_access(const fs::path& source, const fs::path& target, const FileIdentity& written) const override {
    std::wstring source_name = long_path(source), target_name = long_path(target);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetNamedSecurityInfoW(source_name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) return os_failure(read);
    const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) return last_os_failure();
    HANDLE opened = INVALID_HANDLE_VALUE;
    const BOOL ok = retry_while_held({target_name.c_str()}, [&] {
      opened = CreateFileW(target_name.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      return opened != INVALID_HANDLE_VALUE;
    });
    if (!ok) return last_os_failure();
    const NativeFile file(reinterpret_cast<NativeFile::Handle>(opened));
    // Someone else's file put at the name since it was written gets nothing
    // from the previous program.
    if (auto id = file_identity(file.get()); !id || !(*id == written)) return fail(std::string(not_the_written_file));
    // No list at all (everyone may do anything): so the new file too.
    if (dacl == nullptr) {
      const DWORD set =
          SetSecurityInfo(opened, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
      if (set != ERROR_SUCCESS) return os_failure(set);
      return {};
    }
    const bool inherits_nothing = (control & SE_DACL_PROTECTED) != 0;
    DWORD size = sizeof(ACL);
    std::vector<const ACE_HEADER*> own;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(dacl, i, &entry)) return last_os_failure();
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      if (!inherits_nothing && (header->AceFlags & INHERITED_ACE)) continue;
      own.push_back(header);
      size += header->AceSize;
    }
    std::vector<std::uint8_t> buffer((size + 3) & ~3u);
    auto* list = reinterpret_cast<PACL>(buffer.data());
    if (!InitializeAcl(list, static_cast<DWORD>(buffer.size()), dacl->AclRevision)) return last_os_failure();
    for (const ACE_HEADER* header : own) {
      if (!AddAce(list, dacl->AclRevision, MAXDWORD, const_cast<ACE_HEADER*>(header), header->AceSize)) {
        return last_os_failure();
      }
    }
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (inherits_nothing ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD set = SetSecurityInfo(opened, SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
    if (set != ERROR_SUCCESS) return os_failure(set);
    return {};
  }

  bool has_set_id(const fs::path&) const override { return false; }

  Result<void> link_file(const fs::path& from, const fs::path& to) const override {
    if (!CreateHardLinkW(long_path(to).c_str(), long_path(from).c_str(), nullptr)) return last_os_failure();
    return {};
  }

  Result<void> remove_file(const fs::path& path) const override {
    if (!delete_file(path)) return last_os_failure();
    return {};
  }

  Result<void> remove_leftover(const fs::path& path) const override {
    if (kind_of(path) != FileKind::regular) return fail("it is not a regular file");
    if (!DeleteFileW(long_path(path).c_str())) return last_os_failure();
    return {};
  }

  Result<void> rename_replace(const fs::path& from, const fs::path& to) const override {
    if (!move_file(from, to, move_flags)) return last_os_failure();
    return {};
  }

  Result<void> rename_new(const fs::path& from, const fs::path& to) const override {
    if (!move_file(from, to, MOVEFILE_WRITE_THROUGH)) return last_os_failure();
    return {};
  }

  FileKind kind_of(const fs::path& path) const override {
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::missing : FileKind::other;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::other;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
    return FileKind::regular;
  }

  // MOVEFILE_WRITE_THROUGH has already waited for each rename to reach the
  // disk.
  Result<void> sync_directory(const fs::path&) const override { return {}; }

  Result<std::vector<std::uint8_t>> read_file(const fs::path& path) const override {
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto bytes = read_to_end(file->get());
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::move(*bytes);
  }

  Result<std::unique_ptr<FileReader>> open_reader(const fs::path& path) const override {
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return make_file_reader(std::move(*file));
  }

  // open_lock_file, `replaced` once an earlier release's file has been
  // deleted to make way for a new one.
  Result<NativeFile> open_lock_file(const fs::path& path, const fs::path& program, bool replaced) const {
    const std::wstring name = long_path(path);
    auto text = lock_file_security();
    if (!text) return std::unexpected(std::move(text.error()));
    const auto security = security_descriptor(*text);
    if (!security) return last_os_failure();
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security.get(), FALSE};
    HANDLE opened = INVALID_HANDLE_VALUE;
    bool existed = false;
    // Shared opening: only the byte-range lock excludes, and the system
    // drops it when its holder closes the file or ends, however it ends.
    // Without FILE_SHARE_DELETE nobody can rename or delete the file while
    // it is open. A reparse point is opened itself, and refused.
    const BOOL ok = retry_while_held({name.c_str()}, [&] {
      opened = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      existed = opened != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS;
      return opened != INVALID_HANDLE_VALUE;
    });
    if (!ok) {
      const DWORD error = GetLastError();
      const DWORD found = GetFileAttributesW(name.c_str());
      if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY)) {
        return fail(ErrorCode::failed_precondition, std::string(lock_file_not_regular));
      }
      return os_failure(error);
    }
    NativeFile file(reinterpret_cast<NativeFile::Handle>(opened));
    // Anyone else's file, or anything but one plain file, is for
    // check_lock_file to refuse.
    if (!existed || only_its_owner_may_open(opened) || !check_lock_file(file.get(), program)) return file;
    // Made by an earlier release with the folder's list, another user may
    // have opened it then and may hold its lock, or have written its note: a
    // new file takes its name. One that cannot go (held open) at least gets
    // the owner-only list, and loses its note.
    file = NativeFile();
    if (!replaced && DeleteFileW(name.c_str())) return open_lock_file(path, program, true);
    opened = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return last_os_failure();
    file = NativeFile(reinterpret_cast<NativeFile::Handle>(opened));
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    if (GetSecurityDescriptorDacl(security.get(), &present, &list, &defaulted) && present) {
      (void)SetSecurityInfo(opened, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, list, nullptr);
    }
    (void)replace_content(file.get(), {});
    return file;
  }

  Result<NativeFile> open_lock_file(const fs::path& path, const fs::path& program) const override {
    return open_lock_file(path, program, false);
  }

  Result<bool> try_lock_file(const NativeFile& file) const override {
    // The whole possible range, so the lock covers the note however long.
    OVERLAPPED at{};
    if (LockFileEx(reinterpret_cast<HANDLE>(file.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &at)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
    return os_failure(error);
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
