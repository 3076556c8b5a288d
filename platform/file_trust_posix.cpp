#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_trust.h"

namespace tarvolen {

bool only_owner_may_write(NativeFile::Handle file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> lock_file_fault(NativeFile::Handle file, const std::filesystem::path& program) {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0)
    return "its kind cannot be read: " + os_error_text(last_os_error_code());
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_nlink != 1) return "it has " + std::to_string(st.st_nlink) + " links";
  if (st.st_uid == ::geteuid()) return std::nullopt;
  // Root makes the file for the program's owner (open_lock_file).
  struct stat owner {};
  if (::geteuid() == 0 && ::stat(program.c_str(), &owner) == 0 && owner.st_uid == st.st_uid) return std::nullopt;
  return "it belongs to another user";
}

}  // namespace tarvolen
