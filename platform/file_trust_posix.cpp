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

Result<void> check_lock_file(NativeFile::Handle file, const std::filesystem::path& program) {
  const auto unfit = [](std::string why) { return fail(ErrorCode::failed_precondition, std::move(why)); };
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) {
    return unfit("its kind cannot be read: " + os_error_text(last_os_error_code()));
  }
  if (!S_ISREG(st.st_mode)) return unfit(std::string(lock_file_not_regular));
  if (st.st_nlink != 1) return unfit("it has " + std::to_string(st.st_nlink) + " links");
  if (st.st_uid == ::geteuid()) return {};
  // Root makes the file for the program's owner (open_lock_file).
  struct stat owner {};
  if (::geteuid() == 0 && ::stat(program.c_str(), &owner) == 0 && owner.st_uid == st.st_uid) return {};
  return unfit("it belongs to another user");
}

Result<bool> others_may_write(const std::filesystem::path& directory) {
  // The folder itself, where a link leads: that is where the names are.
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return last_os_failure();
  // The sticky bit does not help: anyone may still take any free name first
  // (the lock's, the backup's, the staging file's), and keep it.
  return (st.st_mode & S_IWOTH) != 0;
}

bool owned_by_this_user(const std::filesystem::path& path, const std::filesystem::path& program) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (st.st_uid == ::geteuid()) return true;
  // For root, also those it gives the program's owner (a backup copy, the
  // lock file).
  struct stat owner {};
  return ::geteuid() == 0 && ::stat(program.c_str(), &owner) == 0 && owner.st_uid == st.st_uid;
}

}  // namespace tarvolen
