// Draws one progress line on standard error, blanks it and writes "done",
// for the tests of what a terminal, a pipe and a file receive
// (progress_line_test.cpp). Not part of the product.
#include "apps/tarvolen-update/src/progress_line.h"
#include "platform/output.h"
#include "platform/std_streams.h"

int main() {
  using namespace tarvolen;
  prepare_standard_streams();
  agent::ProgressLine line = agent::ProgressLine::on_standard_error();
  line.show(512, 1024);
  line.clear();
  print_err("done\n");
  return 0;
}
