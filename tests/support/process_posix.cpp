#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/child_environment.h"
#include "tests/support/process.h"

extern char** environ;

namespace tarvolen::test {

namespace {

std::vector<std::string> inherited_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

void read_all(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::vector<pollfd> fds;
  if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
  if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
  char buffer[65536];
  while (!fds.empty()) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == out_fd ? out : err).append(buffer, static_cast<std::size_t>(n));
        ++i;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // End of file, or EIO once a pseudo-terminal's child side closes.
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  std::vector<std::string> env = child_environment(inherited_environment(), options.env, NameCase::exact);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  int pty_master = -1;
  int pty_slave = -1;
  if (options.list_loaded_libraries) throw std::runtime_error("listing a child's DLL loads is for Windows only");
  if (options.stdout_pty && options.stderr_pty)
    throw std::runtime_error("one pseudo-terminal per child: stdout's or stderr's");
  if (options.stderr_pty && openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  if (options.stdout_pty) {
    if (openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  } else if (!options.close_stdout) {
    if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    // Closed before the fork, as on Windows: a reader still open in this
    // process when the child writes would take the output.
    if (options.stdout_closed_pipe) {
      close(out_pipe[0]);
      out_pipe[0] = -1;
    }
  }

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(127);
    if (options.stderr_pty) {
      setsid();
      dup2(pty_slave, STDIN_FILENO);
      dup2(pty_slave, STDERR_FILENO);
    } else {
      dup2(err_pipe[1], STDERR_FILENO);
    }
    if (options.stdout_pty) {
      setsid();
      dup2(pty_slave, STDIN_FILENO);
      dup2(pty_slave, STDOUT_FILENO);
    } else if (options.close_stdout) {
      close(STDOUT_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    // Leave only 0-2 open in the child.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }

  close(err_pipe[1]);
  int err_read = err_pipe[0];
  if (options.stderr_pty) {
    close(pty_slave);
    close(err_pipe[0]);
    err_read = pty_master;
  }
  int out_read = -1;
  if (options.stdout_pty) {
    close(pty_slave);
    out_read = pty_master;
  } else if (!options.close_stdout) {
    close(out_pipe[1]);
    out_read = out_pipe[0];
  }

  ProcessResult result;
  read_all(out_read, err_read, result.out, result.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace tarvolen::test
