// The floor of the swap's disk work: the bytes of a release written to a new
// file in a folder, flushed to stable storage (fsync) and renamed to another
// name there, with plain system calls. Prints one JSON line with the time
// from the open to the rename; the bytes are made before the clock starts and
// the file is removed after it stops. bench/run.sh adds the curl tool's
// transfer time to it: together they are the floor of the whole update.
//
// Usage: write_once <folder> <bytes>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace {

int failed(const char* what) {
  std::fprintf(stderr, "write_once: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_once <folder> <bytes>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::uint64_t length = std::strtoull(argv[2], nullptr, 10);
  std::vector<std::uint8_t> bytes(length);
  tarvolen::test::fill_pattern(0, bytes);
  const std::string staging = folder + "/.write_once_" + std::to_string(::getpid()) + ".tmp";
  const std::string target = folder + "/write_once_" + std::to_string(::getpid());

  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed("open");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed("fsync");
  if (::close(fd) != 0) return failed("close");
  if (::rename(staging.c_str(), target.c_str()) != 0) return failed("rename");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ::unlink(target.c_str());
  std::printf("{\"bytes\": %llu, \"seconds\": %.6f}\n", static_cast<unsigned long long>(length), took);
  return 0;
}
