// tarvolen-update [--check] [--program PATH]
// tarvolen-update -h | --help | -V | --version
//
// The update agent (docs/agent.md), run daily by a systemd user timer or a
// Windows scheduled task. Its flow, in order:
//   1. the command line (usage errors exit 2);
//   2. the program to update: --program PATH, or tarvolen beside the agent;
//   3. a program that a package manager installed is left to it (exit 0),
//      before anything is asked of the network;
//   4. the feed: this build has no feed to ask (no update_feed_url), which
//      it says, exiting 1. Where a feed is configured the run goes on: the
//      Retry-After kept from the last answer (retry_after.h), the
//      conditional fetch, the signed feed and its sequence, the entry for the
//      program and this system, its version against the version record of
//      the program in place before any download (--check reports here, exit
//      100 or 0), the update through the component with the progress line
//      (progress_line.h), then the agent's own entry, last.
//   5. one closing line (closing_line.h).
//
// Tests: tests/apps/tarvolen-update/agent_cli_test.cpp (by running it).
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "apps/tarvolen-update/src/closing_line.h"
#include "apps/tarvolen-update/src/program_path.h"
#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/package_owner.h"
#include "platform/std_streams.h"
#include "platform/utf8.h"
#include "tools/command_line.h"

namespace tarvolen::agent {
namespace {

int finish(const AgentReport& report) {
  const ClosingLine line = closing_line(report);
  if (line.stream == StdStream::Out) {
    print_out(line.text);
  } else {
    print_err(line.text);
  }
  return line.status;
}

// The failure and its causes, each escaped where it is printed: paths and
// dpkg-query's words are outside text. (The update component's outcomes
// come with their own printed form.)
int failed(const Error& error) {
  Error shown(escape_controls(error.message));
  std::vector<std::string> causes;
  for (const Error* cause = error.cause.get(); cause != nullptr; cause = cause->cause.get()) {
    causes.push_back(escape_controls(cause->message));
  }
  std::optional<Error> chain;
  for (auto it = causes.rbegin(); it != causes.rend(); ++it) {
    chain = chain ? Error(*it, *chain) : Error(*it);
  }
  if (chain) shown = Error(shown.message, *chain);
  AgentReport report;
  report.failure = full_form(shown);
  return finish(report);
}

int run(const std::vector<std::string>& args) {
  CLI::App app("Updates tarvolen, then itself, from the vendor's signed feed.", "tarvolen-update");
  tools::add_standard_flags(app);
  bool check_only = false;
  std::optional<std::string> program_arg;
  app.add_flag("--check", check_only,
               "Only report: exit 100 when a newer release is offered, 0 when the program is current");
  app.add_option("--program", program_arg, "The program to update (default: tarvolen in this program's folder)")
      ->type_name("PATH");
  if (auto ended = tools::parse_tool_command_line(app, args)) return *ended;

  const FileServices& files = real_file_services();
  Result<std::filesystem::path> agent = files.current_executable();
  if (!agent) return failed(Error("cannot find this program's own path", agent.error()));
  std::optional<std::filesystem::path> given;
  if (program_arg) given = std::filesystem::path(*program_arg);
  Result<std::filesystem::path> program = program_to_update(files, given, *agent);
  if (!program) return failed(program.error());

  Result<std::optional<std::string>> owner = package_owning(*program);
  if (!owner) return failed(owner.error());
  if (*owner) {
    AgentReport report;
    report.decision = AgentDecision::package_managed;
    report.path = escape_controls(display_path(*program));
    report.package = escape_controls(**owner);
    return finish(report);
  }

  // No build setting names a feed yet: the only state there is.
  (void)check_only;
  AgentReport report;
  report.decision = AgentDecision::no_update_service;
  return finish(report);
}

}  // namespace
}  // namespace tarvolen::agent

int main(int argc, char** argv) {
  using namespace tarvolen;
  load_libraries_from_system_folder_only();
  prepare_standard_streams();
  // The agent replaces itself last: its path is resolved before any update
  // can give the name to a newer release.
  keep_executable_path();
  return agent::run(command_line_args(argc, argv));
}
