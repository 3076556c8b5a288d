#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/private_file.h"

namespace tarvolen {

namespace {

std::unexpected<Error> os_failure(const std::string& what, int code) {
  return fail(what, Error(std::generic_category().message(code)));
}

}  // namespace

Result<void> write_new_private_file(const std::filesystem::path& path, std::string_view text) {
  // O_EXCL with O_NOFOLLOW: nothing that exists (a planted link included) is
  // ever written through; the mode is set at creation.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int code = errno;
    if (code == EEXIST) return fail("refusing to overwrite existing file " + path.string());
    return os_failure("cannot create " + path.string(), code);
  }
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return os_failure("cannot write " + path.string(), code);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return os_failure("cannot write " + path.string(), errno);
  return {};
}

}  // namespace tarvolen
