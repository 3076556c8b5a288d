#include <cstdlib>
#include <stdexcept>

#include "tests/support/proxy_settings.h"

namespace tarvolen::test {

namespace {

constexpr const char* proxy_variable_names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy",
                                                "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedProxyVariables::ScopedProxyVariables(const std::map<std::string, std::string>& values) {
  for (const char* name : proxy_variable_names) {
    const char* value = std::getenv(name);
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    put(name, std::nullopt);
  }
  for (const auto& [name, value] : values) {
    if (!saved_.contains(name)) {
      const char* before = std::getenv(name.c_str());
      saved_[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    }
    put(name, value);
  }
}

ScopedProxyVariables::~ScopedProxyVariables() {
  for (const auto& [name, value] : saved_) put(name, value);
}

bool has_user_proxy_setting() { return false; }

ScopedUserProxy::ScopedUserProxy(const UserProxySetting& /*setting*/) {
  throw std::runtime_error("POSIX systems have no per-user proxy setting");
}

ScopedUserProxy::~ScopedUserProxy() = default;

}  // namespace tarvolen::test
