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

namespace {
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

std::string read_fixture(const std::string& relative_path) { return read_whole(fixture_path(relative_path)); }

std::string read_source_file(const std::string& relative_path) {
  return read_whole(std::string(TARVOLEN_SOURCE_DIR) + "/" + relative_path);
}

}  // namespace tarvolen::test
