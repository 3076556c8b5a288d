#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/system.h"

namespace tarvolen::test {

static_assert(SIGKILL == kill_signal);

bool running_on_windows() { return false; }
bool running_under_wine() { return false; }
bool has_pseudo_terminals() { return true; }

NativeDllsFirst::NativeDllsFirst(const std::string&, const std::vector<std::string>&) {}
NativeDllsFirst::~NativeDllsFirst() = default;
std::string closed_pipe_error_text() { return "Broken pipe"; }

void let_everyone_write(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0666) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

std::string make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return std::string("mkfifo failed: ") + std::strerror(errno);
  return "";
}

std::string give_to_another_user(const std::filesystem::path& path) {
  if (::geteuid() != 0) return "only root can give a file to another user";
  // 65534: "nobody" on Debian and most systems.
  if (::chown(path.c_str(), 65534, 65534) != 0) return std::string("chown failed: ") + std::strerror(errno);
  return "";
}

std::optional<ProcessFigures> process_figures() {
  ProcessFigures figures;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    const auto number = [&line] { return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10); };
    if (line.starts_with("VmHWM:")) figures.peak_rss_bytes = number() * 1024;
    if (line.starts_with("VmRSS:")) figures.rss_bytes = number() * 1024;
    if (line.starts_with("Threads:")) figures.threads = number();
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    ++figures.descriptors;
  }
  // The listing's own descriptor was open while it counted.
  if (figures.descriptors > 0) --figures.descriptors;
  return figures;
}

bool only_owner_may_access(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  return (fs::status(path).permissions() & others) == fs::perms::none;
}

std::string access_list_text(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

std::string owner_only_access_list_text() { return "600"; }

void kill_current_process() {
  ::raise(SIGKILL);
  std::abort();  // not reached
}

std::intptr_t open_for_hold(const std::filesystem::path& path) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) throw std::runtime_error("cannot hold " + path.string() + " open");
  return handle;
}

void close_hold(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace tarvolen::test
