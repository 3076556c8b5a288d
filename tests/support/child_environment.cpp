#include "tests/support/child_environment.h"

#include <algorithm>

#include "platform/ascii.h"

namespace tarvolen::test {

std::vector<std::string> child_environment(const std::vector<std::string>& inherited,
                                           const std::map<std::string, std::optional<std::string>>& changes,
                                           NameCase names) {
  // Keyed by the name as the system compares it; the entry keeps its spelling.
  auto key = [names](std::string name) { return names == NameCase::ignored ? ascii_upper(name) : name; };
  std::map<std::string, std::string> vars;
  for (const std::string& entry : inherited) {
    const auto eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    vars[key(entry.substr(0, eq))] = entry;
  }
  for (const char* name : {"CLICOLOR_FORCE", "NO_COLOR", "CLICOLOR", "TARVOLEN_WORKER_THREADS"}) vars.erase(key(name));
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[key(name)] = name + "=" + *value;
    } else {
      vars.erase(key(name));
    }
  }
  std::vector<std::string> out;
  for (auto& [name, entry] : vars) out.push_back(std::move(entry));
  return out;
}

}  // namespace tarvolen::test
