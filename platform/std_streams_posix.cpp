#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/os.h"
#include "platform/std_streams.h"

namespace tarvolen {

namespace {
int fd_of(StdStream stream) { return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }
}  // namespace

void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() returns the lowest free descriptor, which is this one.
      int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd != -1 && null_fd != fd) close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

bool is_terminal(StdStream stream) { return isatty(fd_of(stream)) == 1; }

bool enable_escape_sequences() { return true; }

void restore_console_mode() {}

Result<void> write_all(StdStream stream, std::string_view bytes) {
  auto written = write_all(NativeFile::Handle{fd_of(stream)},
                           std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace tarvolen
