// The environment a test's child process starts with, built the same way by
// the POSIX and the Windows runner.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::test {

enum class NameCase { exact, ignored };

// `inherited` as "NAME=value" entries, less the colour variables and the
// worker-count override, with `changes` applied (a value sets, nullopt
// removes). Windows compares names ignoring ASCII case, and its hidden
// per-drive entries ("=C:=C:\dir") start with '='. The result is sorted by
// name as the system compares names, the order Windows asks of a block.
std::vector<std::string> child_environment(const std::vector<std::string>& inherited,
                                           const std::map<std::string, std::optional<std::string>>& changes,
                                           NameCase names);

}  // namespace tarvolen::test
