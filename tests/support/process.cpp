#include "tests/support/process.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvolen::test {

std::string tarvolen_path() { return TARVOLEN_BINARY; }

std::string tarvolen_version() {
  const ProcessResult r = run_process(tarvolen_path(), {"--version"});
  const std::string prefix = "tarvolen ";
  if (r.status != 0 || !r.out.starts_with(prefix) || !r.out.ends_with("\n")) return "(no version: " + r.out + ")";
  return r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
}

std::string fixture_path(const std::string& relative_path) {
  return std::string(TARVOLEN_FIXTURES_DIR) + "/" + relative_path;
}

std::string read_fixture(const std::string& relative_path) {
  std::ifstream in(fixture_path(relative_path), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + relative_path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarvolen::test
