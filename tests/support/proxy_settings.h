// The proxy settings a download reads, set by a test for its own scope and
// put back afterwards: this process's proxy variables, and the current
// user's system proxy setting (Windows only).
// proxy_settings_posix.cpp / proxy_settings_win32.cpp; the build picks one.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tarvolen::test {

// Every proxy variable libcurl reads (https_proxy, HTTPS_PROXY, http_proxy,
// all_proxy, ALL_PROXY, no_proxy, NO_PROXY) unset, then `values` set, in
// this process, until destroyed; then each is as it was. On Windows names
// ignore case, so "NO_PROXY" and "no_proxy" are one variable there.
class ScopedProxyVariables {
 public:
  explicit ScopedProxyVariables(const std::map<std::string, std::string>& values = {});
  ~ScopedProxyVariables();
  ScopedProxyVariables(const ScopedProxyVariables&) = delete;
  ScopedProxyVariables& operator=(const ScopedProxyVariables&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The per-user proxy setting as Windows' Internet Options shows it.
struct UserProxySetting {
  std::string proxy{};       // "host:port" or "http=host:port;https=..."; empty: no static proxy
  std::string bypass{};      // the bypass list, as the dialog's "Exceptions"
  bool auto_detect = false;  // "Automatically detect settings"
  std::string script_url{};  // "Use automatic configuration script"; empty: none
};

// Whether this system has a per-user proxy setting for ScopedUserProxy.
bool has_user_proxy_setting();

// Makes the setting the current user's for this process, until destroyed,
// without touching the user's own. Windows: HKEY_CURRENT_USER is redirected
// for this process (RegOverridePredefKey) to a volatile scratch key, whose
// Software\Microsoft\Windows\CurrentVersion\Internet
// Settings\Connections gets the binary value DefaultConnectionSettings that
// WinHTTP reads; the scratch key is deleted afterwards, and being volatile
// it goes at logoff too, even if the test crashes. Throws std::runtime_error
// when it cannot be set up, or where has_user_proxy_setting() is false.
class ScopedUserProxy {
 public:
  explicit ScopedUserProxy(const UserProxySetting& setting);
  ~ScopedUserProxy();
  ScopedUserProxy(const ScopedUserProxy&) = delete;
  ScopedUserProxy& operator=(const ScopedUserProxy&) = delete;

 private:
  void* scratch_ = nullptr;  // the key standing in for HKEY_CURRENT_USER (Windows)
};

}  // namespace tarvolen::test
