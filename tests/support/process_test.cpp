// The child-process runner against a probe child: what reaches the child,
// and how its end is reported. The same cases run on POSIX and on Windows.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_environment.h"
#include "tests/support/system.h"

namespace tarvolen::test {
namespace {

const std::string probe = TARVOLEN_PROCESS_PROBE;

TEST(RunProcess, ArgumentsArriveUnchanged) {
  // The hard cases of Windows' quoting: white space, quotes, runs of
  // backslashes before a quote or at the end, the empty argument.
  const std::vector<std::string> args = {
      "plain", "two words", "",       "tab\there", "say \"hi\"",           "\"",        "\\",
      "end\\", "end\\\\",   "a\\\"b", "a\\\\\"b",  "C:\\dir with space\\", "new\nline", "₹ 1,00,000"};
  std::vector<std::string> command{"args"};
  command.insert(command.end(), args.begin(), args.end());
  std::string expected;
  for (const std::string& arg : args) expected += std::to_string(arg.size()) + ":" + arg + "\n";

  const ProcessResult r = run_process(probe, command);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST(RunProcess, ChildSeesTheEnvironmentChanges) {
  ProcessOptions options;
  options.env["TARVOLEN_PROBE_SET"] = "a = ₹";
  options.env["TARVOLEN_PROBE_REMOVED"] = std::nullopt;
  const ProcessResult r = run_process(probe, {"env", "TARVOLEN_PROBE_SET", "TARVOLEN_PROBE_REMOVED"}, options);
  EXPECT_EQ(r.out, "TARVOLEN_PROBE_SET=a = ₹\nTARVOLEN_PROBE_REMOVED unset\n");
}

TEST(ChildEnvironment, DropsColourAndWorkerVariablesThenAppliesTheChanges) {
  struct Case {
    const char* what;
    NameCase names;
    std::vector<std::string> inherited;
    std::map<std::string, std::optional<std::string>> changes;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> posix_env = {
      "PATH=/bin", "NO_COLOR=1", "CLICOLOR=0", "CLICOLOR_FORCE=1", "TARVOLEN_WORKER_THREADS=2", "HOME=/root", "EQ=a=b"};
  const Case cases[] = {
      {"POSIX",
       NameCase::exact,
       posix_env,
       {{"HOME", std::nullopt}, {"CLICOLOR", "1"}},
       {"CLICOLOR=1", "EQ=a=b", "PATH=/bin"}},
      {"POSIX names differ by case",
       NameCase::exact,
       {"no_color=1", "Path=a"},
       {{"PATH", "b"}},
       {"PATH=b", "Path=a", "no_color=1"}},
      {"Windows names ignore case",
       NameCase::ignored,
       {"Path=C:\\w", "no_color=1", "=C:=C:\\x", "tmp=t"},
       {{"PATH", "D:\\"}, {"TMP", std::nullopt}},
       {"=C:=C:\\x", "PATH=D:\\"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_environment(c.inherited, c.changes, c.names), c.expected) << c.what;
  }
}

TEST(RunProcess, ReportsTheExitStatusOrTheKill) {
  for (const int status : {0, 3, 255}) {
    const ProcessResult r = run_process(probe, {"exit", std::to_string(status)});
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.term_signal, 0);
  }
  const ProcessResult killed = run_process(probe, {"kill"});
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.term_signal, kill_signal);

  EXPECT_EQ(run_process(probe + "-missing", {}).status, 127);
}

TEST(RunProcess, StartsInTheGivenDirectory) {
  const std::filesystem::path dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
  ProcessOptions options;
  options.working_dir = dir.string();
  const ProcessResult r = run_process(probe, {"cwd"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
  EXPECT_TRUE(std::filesystem::equivalent(r.out.substr(0, r.out.size() - 1), dir)) << r.out;
}

}  // namespace
}  // namespace tarvolen::test
