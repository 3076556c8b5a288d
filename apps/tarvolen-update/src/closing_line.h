// The agent's last word: one closing line for what it decided, and the exit
// status that goes with it (0 updated or current, 100 an update is
// available (--check), 1 failed; 2, a usage error, is the command line's).
//
// Tests: tests/apps/tarvolen-update/closing_line_test.cpp.
#pragma once

#include <optional>
#include <string>

#include "platform/std_streams.h"

namespace tarvolen::agent {

inline constexpr int exit_current = 0;
inline constexpr int exit_available = 100;  // --check only, as `dnf check-update` does
inline constexpr int exit_failed = 1;

enum class AgentDecision {
  updated,            // the newer release is in place
  current,            // the feed offers nothing newer than what is in place
  available,          // --check: a newer release is offered
  package_managed,    // a package manager installed the program: it brings the updates
  no_update_service,  // this build was made without a feed to ask
  failed,             // with the causes, already in their printed form
};

struct AgentReport {
  AgentDecision decision = AgentDecision::failed;
  std::string program = "tarvolen";     // the program's name, as the feed names it
  std::string version;                  // updated/available: the new one; current: the one in place
  std::optional<std::string> previous;  // updated/available: the one in place, when it was read
  std::string path;                     // package_managed: the program's path, shown (escaped)
  std::string package;                  // package_managed: the package's name
  std::string failure;                  // failed: message and causes, escaped, credentials left out
};

struct ClosingLine {
  std::string text;  // with its line break
  StdStream stream;  // failures go to standard error
  int status;
};

// Version texts are signed feed text and so printed as they are; every
// other piece of outside text in the report must come escaped.
ClosingLine closing_line(const AgentReport& report);

}  // namespace tarvolen::agent
