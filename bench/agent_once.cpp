// One run of the update agent's flow (run_agent, the agent's whole run from
// its command line to its closing line) with the bench's key and feed in
// place of the build's, which the product takes from nowhere else. bench/
// run.sh runs it as a whole process, as the daily timer runs the agent: a
// check with nothing new (the stored ETag, a 304) against the curl tool's
// same conditional request, and a whole update of 150 MiB from a fresh
// folder (bench/agent_in_fresh_folder.sh) against the whole-update floor.
//
// Usage: agent_once <verifying key hex> <feed url> [<agent argument>...]
#include <cstdio>
#include <string>
#include <vector>

#include "apps/tarvolen-update/src/agent.h"
#include "platform/dynamic_library.h"
#include "platform/os.h"
#include "platform/std_streams.h"

int main(int argc, char** argv) {
  using namespace tarvolen;
  load_libraries_from_system_folder_only();
  prepare_standard_streams();
  keep_executable_path();
  std::vector<std::string> args = command_line_args(argc, argv);
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: agent_once <verifying key hex> <feed url> [<agent argument>...]\n");
    return 2;
  }
  agent::AgentSettings settings;
  settings.verifying_key_hex = args[1];
  settings.feed_url = args[2];
  settings.client = make_http_client();
  // The agent's own arguments, after its program path.
  args.erase(args.begin() + 1, args.begin() + 3);
  return agent::run_agent(settings, args);
}
