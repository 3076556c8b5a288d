// The floors of the swap's disk work, with plain system calls. Prints one
// JSON line with the time from the open to the end of the last step; the
// bytes are made (or cached) before the clock starts and the file is
// removed after it stops. bench/run.sh adds the curl tool's transfer time to
// it: together they are a floor of the whole update.
//
//   write_once <folder> <bytes>
//     the bytes, made in freshly allocated memory, written to a new file in
//     the folder, flushed to stable storage (fsync) and renamed to another
//     name there. The first write of each page of that memory is paid inside
//     the figure, as the update pays it for its receive buffer.
//   write_once <folder> <bytes> <source file>
//     the tighter floor: the source's bytes, read from the page cache through
//     one reused 1 MiB buffer (as `dd bs=1M conv=fsync` copies), written to a
//     new file, flushed, renamed, and the folder flushed after the rename (as
//     `mv` and `sync -f` do): the two flushes a crash-safe swap needs. The
//     source is read once before the clock starts, so it is cached.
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

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies `source` into `fd` through `buffer`: how many bytes it copied, or -1.
long long copy_file(const char* source, int fd, std::vector<std::uint8_t>& buffer) {
  const int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  long long copied = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && fd >= 0 && !write_all(fd, buffer.data(), static_cast<std::size_t>(n)))) {
      ::close(in);
      return -1;
    }
    if (n == 0) break;
    copied += n;
  }
  ::close(in);
  return copied;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: write_once <folder> <bytes> [<source file>]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::uint64_t length = std::strtoull(argv[2], nullptr, 10);
  const char* source = argc == 4 ? argv[3] : nullptr;
  std::vector<std::uint8_t> bytes;
  if (source == nullptr) {
    bytes.resize(length);
    tarvolen::test::fill_pattern(0, bytes);
  } else {
    bytes.resize(1024 * 1024);
    // Into the page cache, and every page of the buffer touched once.
    if (copy_file(source, -1, bytes) != static_cast<long long>(length)) return failed("the source's length");
  }
  const std::string staging = folder + "/.write_once_" + std::to_string(::getpid()) + ".tmp";
  const std::string target = folder + "/write_once_" + std::to_string(::getpid());

  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed("open");
  if (source == nullptr ? !write_all(fd, bytes.data(), bytes.size())
                        : copy_file(source, fd, bytes) != static_cast<long long>(length)) {
    return failed("write");
  }
  if (::fsync(fd) != 0) return failed("fsync");
  if (::close(fd) != 0) return failed("close");
  if (::rename(staging.c_str(), target.c_str()) != 0) return failed("rename");
  if (source != nullptr) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) return failed("fsync of the folder");
    ::close(dir);
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ::unlink(target.c_str());
  std::printf("{\"bytes\": %llu, \"seconds\": %.6f}\n", static_cast<unsigned long long>(length), took);
  return 0;
}
