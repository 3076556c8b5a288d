// The built agent, run as a child process.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_services.h"
#include "platform/utf8.h"
#include "tests/support/process.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace tarvolen {
namespace {

const std::string agent = TARVOLEN_AGENT;
const std::string version = TARVOLEN_VERSION;

TEST(AgentCli, HelpAndVersionExitZero) {
  const test::ProcessResult v = test::run_process(agent, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "tarvolen-update " + version + "\n");
  const test::ProcessResult h = test::run_process(agent, {"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("Usage: tarvolen-update [OPTIONS]"), std::string::npos) << h.out;
  for (const char* option : {"--check", "--program PATH"}) EXPECT_NE(h.out.find(option), std::string::npos) << option;
  EXPECT_EQ(h.err, "");
}

// Status 2 keeps a mistyped command apart from an update that failed, which exits 1. The message
// and the usage text go to standard error, leaving standard output empty.
TEST(AgentCli, UsageErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "error: unknown option '--bogus'"},
      {{"--program"}, "error: --program: 1 required PATH missing"},
      {{"extra"}, "error: The following argument was not expected: extra"},
      {{"--program", "a", "--program", "b"}, "error: --program: At Most 1 required but received 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const test::ProcessResult r = test::run_process(agent, c.args);
    EXPECT_EQ(r.status, 2);
    // Only the first line is compared whole, since the usage text follows it. If there is no
    // newline, find gives npos and substr takes the entire text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << r.err;
    EXPECT_NE(r.err.find("Usage: tarvolen-update [OPTIONS]"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(AgentCli, WithoutAProgramBesideItTheAgentSaysWhereItLooked) {
  test::TempDir dir;
  // The agent looks in the folder of its own executable, so it runs from a copy in a temporary
  // folder that holds nothing else. The copy keeps the agent's file name, with whatever extension
  // the system needs.
  const std::filesystem::path copy = dir.path() / std::filesystem::path(agent).filename();
  std::filesystem::copy_file(agent, copy);
  const std::string tarvolen = test::running_on_windows() ? "tarvolen.exe" : "tarvolen";
  const test::ProcessResult r = test::run_process(copy.string(), {});
  EXPECT_EQ(r.status, 1);
  // The path as printed: escaped (a Windows path's backslashes doubled).
  EXPECT_EQ(r.err, "tarvolen was not updated: there is no program to update at " +
                       escape_controls(display_path(dir.path() / tarvolen)) + "; give its path with --program\n");
  EXPECT_EQ(r.out, "");
}

// A path is outside text: a control character in it cannot reach the terminal.
TEST(AgentCli, APathInAFailureIsPrintedEscaped) {
  test::TempDir dir;
  // The suffix is a raw ESC byte followed by [2J, the sequence that clears a terminal's screen.
  // The expected output spells that byte as the four characters \x1b.
  const std::string program = (dir.path() / "tarvolen").string() + "\x1b[2J";
  const test::ProcessResult r = test::run_process(agent, {"--program", program});
  EXPECT_EQ(r.status, 1);
  // What is said of the name differs (Windows refuses such a name), how it is shown does not.
  EXPECT_NE(r.err.find(escape_controls(display_path(dir.path() / "tarvolen")) + "\\x1b[2J"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

// This build names no feed: a program that can be updated meets the only
// answer it has.
TEST(AgentCli, ABuildWithoutAFeedSaysSoAndFails) {
  test::TempDir dir;
  const std::filesystem::path program = dir.path() / "tarvolen";
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the agent starts.
  std::ofstream(program) << "a program";
  // Checking and updating must fail alike: --check without a feed exits 1, not 0 as if the program
  // were current.
  for (std::vector<std::string> args : {std::vector<std::string>{"--program", program.string()},
                                        std::vector<std::string>{"--check", "--program", program.string()}}) {
    SCOPED_TRACE(args.front());
    const test::ProcessResult r = test::run_process(agent, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "this build of tarvolen-update has no update service: it was built without a feed to ask "
              "(update_feed_url)\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(AgentCli, AProgramDpkgInstalledIsLeftToApt) {
  if (test::running_on_windows()) GTEST_SKIP() << "Windows has no dpkg: no program there is a package's";
  if (!std::filesystem::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "no dpkg on this system (/usr/bin/dpkg-query)";
  for (const std::string check : {"", "--check"}) {
    std::vector<std::string> args{"--program", "/bin/ls"};
    // The plain run leaves the argument out. An empty string would still be passed as an extra
    // argument, which is a usage error.
    if (!check.empty()) args.push_back(check);
    const test::ProcessResult r = test::run_process(agent, args);
    // Leaving a packaged program to apt is not a failure, so the status is 0 with and without
    // --check. This same agent exits 1 for want of a feed when the program is an ordinary file, so
    // the package answer comes before the feed is needed.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/bin/ls was installed by the package coreutils: apt brings its updates\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tarvolen
