// The agent's whole run, from its command line to its closing lines
// (docs/agent.md), as a library function: the product's main gives it the
// build's settings (built_in_agent_settings), and the tests' helper gives
// it a test key, a test feed and a test CA, which the product never takes
// from anywhere but its build.
//
// Tests: tests/apps/tarvolen-update/agent_cli_test.cpp (the built agent),
// agent_nginx_posix_test.cpp and agent_wine_test.cpp (agent_helper.cpp,
// the flow against a real server and under wine).
#pragma once

#include <string>
#include <vector>

#include "update/http_client.h"
#include "update/update.h"

namespace tarvolen::agent {

struct AgentSettings {
  std::string verifying_key_hex;  // the vendor key the feed and the releases must be signed with
  std::string feed_url;           // empty: no update service
  HttpClient client;              // for the feed and the downloads
};

// The build's: update_verifying_key_hex, update_feed_url and the product's
// HTTPS client.
AgentSettings built_in_agent_settings();

// Runs the agent on `args` (the program's path first) and returns its exit
// status: 0 updated or current (or a package manager's program), 100 with
// --check when a newer release is offered, 1 failed, 2 a usage error.
// Call keep_executable_path() first: the agent replaces itself last.
[[nodiscard]] int run_agent(const AgentSettings& settings, const std::vector<std::string>& args);

}  // namespace tarvolen::agent
