/*
 * Turns the report of one finished step into the line printed for it, choosing text, output stream
 * and exit status together from the decision. The report's pieces are joined as they come, with no
 * escaping here.
 */
#include "apps/tarvolen-update/src/closing_line.h"

namespace tarvolen::agent {

ClosingLine closing_line(const AgentReport& r) {
  // Empty when the previous version was not read, so the line reads whole without it; with it, for
  // example, "tarvolen 1.3.0 installed (was 1.2.0)".
  const std::string was = r.previous ? " (was " + *r.previous + ")" : std::string();
  switch (r.decision) {
    case AgentDecision::updated:
      return {r.program + " " + r.version + " installed" + was + "\n", StdStream::Out, exit_current};
    case AgentDecision::current:
      return {r.program + " " + r.version + " is current\n", StdStream::Out, exit_current};
    case AgentDecision::available: {
      const std::string installed = r.previous ? " (installed: " + *r.previous + ")" : std::string();
      return {r.program + " " + r.version + " is available" + installed + "\n", StdStream::Out, exit_available};
    }
    case AgentDecision::package_managed:
      return {r.path + " was installed by the package " + r.package + ": apt brings its updates\n", StdStream::Out,
              exit_current};
    case AgentDecision::no_update_service:
      return {
          "this build of tarvolen-update has no update service: it was built without a feed to ask "
          "(update_feed_url)\n",
          StdStream::Err, exit_failed};
    // Leaves the switch for the failure line below, which is also what a report with no decision
    // set gets, since failed is the default.
    case AgentDecision::failed:
      break;
  }
  return {r.program + " was not updated: " + r.failure + "\n", StdStream::Err, exit_failed};
}

}  // namespace tarvolen::agent
