// Whole-output comparisons of the built program against hand-written files.
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace tarvolen {
namespace {

struct GoldenCase {
  std::vector<std::string> args;
  bool colour;
  const char* fixture;
};

TEST(Golden, WholeOutputMatches) {
  const std::vector<GoldenCase> cases = {
      {{}, false, "golden/demo.txt"},
      {{"demo"}, false, "golden/demo.txt"},
      {{}, true, "golden/demo_colour.txt"},
      {{"demo"}, true, "golden/demo_colour.txt"},
      {{"portfolio"}, false, "golden/portfolio.txt"},
      {{"vampire-mf"}, false, "golden/vampire-mf.txt"},
      {{"tax112a"}, false, "golden/tax112a.txt"},
      {{"ccc"}, false, "golden/ccc.txt"},
      {{"bond"}, false, "golden/bond.txt"},
      {{"vault"}, false, "golden/vault.txt"},
  };
  for (const auto& c : cases) {
    const std::string label = (c.args.empty() ? std::string("(none)") : c.args[0]) + (c.colour ? " colour" : "");
    test::ProcessOptions options;
    if (c.colour) options.env["CLICOLOR_FORCE"] = "1";
    const auto result = test::run_process(test::tarvolen_path(), c.args, options);
    EXPECT_EQ(result.status, 0) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(result.out, test::read_fixture(c.fixture)) << label;
  }
}

}  // namespace
}  // namespace tarvolen
