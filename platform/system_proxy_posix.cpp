// POSIX systems keep no per-user proxy setting beyond the variables, which
// libcurl reads by itself.
#include "platform/system_proxy.h"

namespace tarvolen {

std::optional<std::string> system_proxy_for(const std::string& /*url*/) { return std::nullopt; }

}  // namespace tarvolen
