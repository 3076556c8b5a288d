#include "platform/package_owner.h"

namespace tarvolen {

// Windows has no package manager that owns program files the way dpkg
// does: an installer's files are the user's to replace.
Result<std::optional<std::string>> package_owning(const std::filesystem::path&) { return std::nullopt; }

}  // namespace tarvolen
