// The agent's flow (run_agent) with the tests' settings in place of the
// build's: the vendor key in TARVOLEN_TEST_VERIFYING_KEY, the feed URL in
// TARVOLEN_TEST_FEED_URL and a CA file to trust in TARVOLEN_TEST_CA_FILE
// (a test's own web server). Its arguments are the agent's. Never
// installed: the product takes these only from its build.
//
// It records itself as tarvolen-update 0.1.0, so that the tests' releases of
// it (copies with another version record) may replace it.
#include <string>

#include "apps/tarvolen-update/src/agent.h"
#include "platform/dynamic_library.h"
#include "platform/os.h"
#include "platform/std_streams.h"

int main(int argc, char** argv) {
  using namespace tarvolen;
  load_libraries_from_system_folder_only();
  prepare_standard_streams();
  keep_executable_path();
  agent::AgentSettings settings;
  settings.verifying_key_hex = env_var("TARVOLEN_TEST_VERIFYING_KEY").value_or("");
  settings.feed_url = env_var("TARVOLEN_TEST_FEED_URL").value_or("");
  settings.client = make_http_client();
  settings.client.ca_file = env_var("TARVOLEN_TEST_CA_FILE");
  return agent::run_agent(settings, command_line_args(argc, argv));
}
