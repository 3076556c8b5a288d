// Process entry: start the runtime, run the main routine on this thread,
// shut the runtime down and turn the outcome into the exit status.
//
// Tests: by running the built program, tests/apps/golden_test.cpp,
// cli_test.cpp and report_style_test.cpp, and tests/platform/output_test.cpp
// and runtime_test.cpp (Runtime.WorkerOverride).
#include <cstdlib>

#include "apps/tarvolen/src/cli.h"
#include "platform/dynamic_library.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/runtime.h"
#include "platform/std_streams.h"
#include "update/update.h"  // shown_error: errors may quote outside bytes

int main(int argc, char** argv) {
  using namespace tarvolen;
  load_libraries_from_system_folder_only();
  prepare_standard_streams();
  // The update component replaces the file at this path. Resolved here,
  // before any thread starts and so before any update has given the name to
  // a newer release: after that, the system describes the running image
  // differently (Linux: "<path> (deleted)").
  keep_executable_path();

  auto runtime = Runtime::build();
  if (!runtime) fatal(shown_error(runtime.error()));

  Result<int> outcome = run_cli(**runtime, command_line_args(argc, argv));

  // Pending update tasks are dropped here; a task between waits finishes its
  // current step first.
  (*runtime)->shutdown();

  if (!outcome) {
    print_err("Error: " + shown_error(outcome.error()) + "\n");
    return 1;
  }
  return *outcome;
}
