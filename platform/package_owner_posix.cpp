#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/package_owner.h"

extern char** environ;

namespace tarvolen {

namespace {

// dpkg's own query tool, by its full path: no PATH search.
constexpr const char* dpkg_query = "/usr/bin/dpkg-query";

// dpkg-query -S reads a pattern: an absolute path without '*', '[', '?'
// or '\' is looked up literally, and a backslash makes any of them literal.
std::string literal_pattern(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    if (c == '*' || c == '[' || c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The names dpkg may list the file under. dpkg on Debian 12 does not know
// that /bin, /sbin and /lib are links to their /usr folders, so a file it
// installed as /bin/ls is /usr/bin/ls too: both the name given and the file
// it leads to are asked for, each also under its other merged name.
std::vector<std::string> names_to_ask(const std::filesystem::path& path) {
  std::vector<std::string> names{path.string()};
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (!ec && target != path) names.push_back(target.string());
  const std::size_t count = names.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path name = names[i];
    auto piece = name.begin();
    if (piece == name.end() || ++piece == name.end()) continue;
    const bool under_usr = *piece == "usr";
    if (under_usr && ++piece == name.end()) continue;
    // "/bin/x" <-> "/usr/bin/x" where "/bin" leads to "/usr/bin".
    const std::filesystem::path top = std::filesystem::path("/") / *piece;
    const std::filesystem::path usr = std::filesystem::path("/usr") / *piece;
    if (std::filesystem::canonical(top, ec) != usr || ec) continue;
    std::filesystem::path other = under_usr ? top : usr;
    for (++piece; piece != name.end(); ++piece) other /= *piece;
    names.push_back(other.string());
  }
  return names;
}

struct QueryAnswer {
  int status = -1;
  std::string output;  // standard output and standard error, in order
};

// Runs dpkg-query -S on the names, never through a shell.
Result<std::optional<QueryAnswer>> run_dpkg_query(const std::vector<std::string>& names) {
  if (access(dpkg_query, X_OK) != 0) return std::nullopt;  // no dpkg on this system
  std::vector<std::string> args{dpkg_query, "-S", "--"};
  for (const std::string& name : names) args.push_back(literal_pattern(name));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return last_os_failure();
  NativeFile read_end(pipe_fds[0]);
  NativeFile write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, dpkg_query, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return os_failure(static_cast<OsErrorCode>(spawned));
  (void)write_end.close();

  QueryAnswer answer;
  // A pipe: read as it comes (the file helpers read at offsets).
  std::optional<OsErrorCode> read_error;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(static_cast<int>(read_end.get()), buffer, sizeof buffer);
    if (n > 0) {
      answer.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) read_error = static_cast<OsErrorCode>(errno);
      break;
    }
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (read_error) return os_failure("cannot read what dpkg-query said", *read_error);
  answer.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return answer;
}

}  // namespace

Result<std::optional<std::string>> package_owning(const std::filesystem::path& path) {
  const std::string shown = display_path(path);
  const auto failed = [&](Error cause) {
    return fail("cannot tell whether a package installed " + shown, std::move(cause));
  };
  Result<std::optional<QueryAnswer>> asked = run_dpkg_query(names_to_ask(path));
  if (!asked) return failed(Error("cannot run dpkg-query", asked.error()));
  if (!*asked) return std::nullopt;
  const QueryAnswer& answer = **asked;
  // 0: every name found, 1: some not found; anything else is a fault.
  if (answer.status != 0 && answer.status != 1) {
    std::string said = answer.output.substr(0, answer.output.find('\n'));
    return failed(Error("dpkg-query -S ended with status " + std::to_string(answer.status) +
                        (said.empty() ? std::string() : ": " + said)));
  }
  // "<package>[, <package>...]: <path>" per name found; diversion lines and
  // dpkg-query's own messages are neither.
  std::string_view text = answer.output;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with("dpkg-query: ") || line.starts_with("diversion by ") || line.starts_with("local diversion"))
      continue;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view packages = line.substr(0, colon);
    return std::string(packages.substr(0, packages.find(',')));
  }
  return std::nullopt;
}

}  // namespace tarvolen
