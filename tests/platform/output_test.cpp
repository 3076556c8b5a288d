// Standard output as the program meets it: the built binary run as a child
// process whose standard output is a pipe with no reader, or missing.
#include "platform/output.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/system.h"

namespace tarvolen {
namespace {

using test::ProcessOptions;
using test::run_process;
using test::tarvolen_path;

TEST(Output, ClosedPipeIsAFatalError) {
  ProcessOptions o;
  o.stdout_closed_pipe = true;
  auto r = run_process(tarvolen_path(), {"demo"}, o);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.term_signal, 0);  // an error, not death by SIGPIPE
  EXPECT_EQ(r.err.rfind("failed printing to stdout: " + test::closed_pipe_error_text(), 0), 0u) << r.err;
}

TEST(Output, MissingStdoutIsDiscarded) {
  ProcessOptions o;
  o.close_stdout = true;
  auto r = run_process(tarvolen_path(), {"demo"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tarvolen
