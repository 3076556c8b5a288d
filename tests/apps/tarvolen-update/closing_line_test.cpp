/*
 * Checks how closing_line turns an AgentReport into a final message, the stream it goes to and a
 * status. One table pairs hand-filled reports with the expected values, and a single loop runs
 * each report through closing_line and compares the three fields. In these cases an available
 * update gives 100 on standard output, while a failure or a build with no update service gives 1
 * on standard error.
 */
#include "apps/tarvolen-update/src/closing_line.h"

#include <gtest/gtest.h>

namespace tarvolen::agent {
namespace {

TEST(ClosingLine, EachDecisionHasItsLineStreamAndStatus) {
  struct Case {
    AgentReport report;
    std::string text;
    StdStream stream;
    int status;
  };
  // Leaving previous empty drops the "(was ...)" part of the updated line, as the tarvolen-update
  // case shows.
  const auto report = [](AgentDecision d, std::string program, std::string version,
                         std::optional<std::string> previous) {
    AgentReport r;
    r.decision = d;
    r.program = std::move(program);
    r.version = std::move(version);
    r.previous = std::move(previous);
    return r;
  };
  AgentReport packaged;
  packaged.decision = AgentDecision::package_managed;
  packaged.path = "/usr/bin/tarvolen";
  packaged.package = "tarvolen";
  // Only failure is set and decision keeps its default, so the expected line has to come from the
  // failure text, with its cause lines kept and one line break added.
  AgentReport failed;
  failed.failure = "the download failed\n\nCaused by:\n    connection reset";
  AgentReport no_service;
  no_service.decision = AgentDecision::no_update_service;
  const std::vector<Case> cases = {
      {report(AgentDecision::updated, "tarvolen", "1.0.1", "1.0.0"), "tarvolen 1.0.1 installed (was 1.0.0)\n",
       StdStream::Out, 0},
      {report(AgentDecision::updated, "tarvolen-update", "1.0.1", std::nullopt), "tarvolen-update 1.0.1 installed\n",
       StdStream::Out, 0},
      {report(AgentDecision::current, "tarvolen", "1.0.1", std::nullopt), "tarvolen 1.0.1 is current\n", StdStream::Out,
       0},
      {report(AgentDecision::available, "tarvolen", "1.0.1", "1.0.0"),
       "tarvolen 1.0.1 is available (installed: 1.0.0)\n", StdStream::Out, 100},
      {packaged, "/usr/bin/tarvolen was installed by the package tarvolen: apt brings its updates\n", StdStream::Out,
       0},
      {no_service,
       "this build of tarvolen-update has no update service: it was built without a feed to ask "
       "(update_feed_url)\n",
       StdStream::Err, 1},
      {failed, "tarvolen was not updated: the download failed\n\nCaused by:\n    connection reset\n", StdStream::Err,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ClosingLine line = closing_line(c.report);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.stream, c.stream);
    EXPECT_EQ(line.status, c.status);
  }
}

}  // namespace
}  // namespace tarvolen::agent
