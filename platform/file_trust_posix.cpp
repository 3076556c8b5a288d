#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_trust.h"

namespace tarvolen {

bool only_owner_may_write(NativeFile::Handle file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace tarvolen
