// tarvolen-update [--check] [--program PATH]
// tarvolen-update -h | --help | -V | --version
//
// The update agent (docs/agent.md), run daily by a systemd user timer or a
// Windows scheduled task. Its flow, in order (agent.cpp):
//   1. the command line (usage errors exit 2);
//   2. the program to update: --program PATH, or tarvolen beside the agent;
//   3. a program that a package manager installed is left to it (exit 0),
//      before anything is asked of the network;
//   4. the feed: a build without one (no update_feed_url) says so, exiting
//      1. Otherwise the Retry-After kept from the last answer
//      (retry_after.h), the conditional fetch, the signed feed and its
//      sequence, the entry for the program and this system, its version
//      against the version record of the program in place before any
//      download (--check reports here, exit 100 or 0), the update through
//      the component with the progress line (progress_line.h), then the
//      agent's own entry, last;
//   5. the closing lines (closing_line.h).
//
// Tests: tests/apps/tarvolen-update/agent_cli_test.cpp (by running it).
#include "apps/tarvolen-update/src/agent.h"
#include "platform/dynamic_library.h"
#include "platform/os.h"
#include "platform/std_streams.h"

int main(int argc, char** argv) {
  using namespace tarvolen;
  load_libraries_from_system_folder_only();
  prepare_standard_streams();
  // The agent replaces itself last: its path is resolved before any update
  // can give the name to a newer release.
  keep_executable_path();
  return agent::run_agent(agent::built_in_agent_settings(), command_line_args(argc, argv));
}
