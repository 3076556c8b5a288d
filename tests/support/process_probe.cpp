// A child for the runner's own tests: reports what it was started with.
//
//   process_probe args <arg>...   each argument as "<bytes>:<text>\n"
//   process_probe env <name>...   "<name>=<value>\n", or "<name> unset\n"
//   process_probe cwd             the working directory
//   process_probe exit <n>        exits with status n
//   process_probe kill            ends by kill_current_process
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/output.h"
#include "tests/support/system.h"

int main(int argc, char** argv) {
  using namespace tarvolen;
  // UTF-8 arguments on both systems (Windows: split from the wide command line).
  const std::vector<std::string> args = command_line_args(argc, argv);
  if (args.size() < 2) return 2;
  const std::string& mode = args[1];
  std::string out;
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) out += std::to_string(args[i].size()) + ":" + args[i] + "\n";
  } else if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const auto value = env_var(args[i].c_str());
      out += value ? args[i] + "=" + *value + "\n" : args[i] + " unset\n";
    }
  } else if (mode == "cwd") {
    out = std::filesystem::current_path().string() + "\n";
  } else if (mode == "exit" && args.size() == 3) {
    return std::atoi(args[2].c_str());
  } else if (mode == "kill") {
    test::kill_current_process();
  } else {
    return 2;
  }
  print_out(out);
  return 0;
}
