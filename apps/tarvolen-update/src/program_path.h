// Which program the agent updates: the one --program names, or tarvolen
// ("tarvolen.exe" on Windows) in the agent's own folder.
//
// Tests: tests/apps/tarvolen-update/program_path_test.cpp and, for the
// default, the built agent's runs (agent_cli_test.cpp).
#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.h"
#include "platform/file_services.h"

namespace tarvolen::agent {

// The file name of the program the agent updates by default, on this system.
std::filesystem::path default_program_name();

// The program to update, as an absolute path: `given` (made absolute against
// the working folder) or default_program_name() beside `agent` (the running
// agent's own path). It must be a regular file: a missing one, a folder or
// a link is refused, saying what is there, since an update would replace
// the name with a file.
[[nodiscard]] Result<std::filesystem::path> program_to_update(const FileServices& files,
                                                              const std::optional<std::filesystem::path>& given,
                                                              const std::filesystem::path& agent);

}  // namespace tarvolen::agent
