// The proxy that the current user's system settings choose for a URL, for an
// HTTP client that does not read those settings itself.
//
// On Windows that is the per-user configuration in Internet Settings, read
// through WinHTTP: a static proxy with its bypass list, or auto-discovery
// (WPAD) and configuration scripts (PAC). POSIX systems have no such setting:
// the proxy variables are the convention there, and libcurl reads those by
// itself. Windows' reading is system_proxy_win32.cpp; elsewhere
// system_proxy.cpp answers "none".
//
// Tests: tests/platform/system_proxy_test.cpp for the texts; the user's
// setting as a download meets it in tests/update/http_client_proxy_test.cpp
// (ProxyTest.UserSystemSettingWhenNoVariableNamesAProxy, Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvolen {

// The proxy for `url` ("http://host:port"), or nullopt for a direct
// connection: no setting, a bypass rule names the host, a script or the
// discovery answered DIRECT, or the settings could not be read (a setting
// that cannot be read never stops a download). Auto-discovery and scripts
// wait for the network: each step of it is bounded by
// system_proxy_step_timeout_ms, and when it finds nothing the static proxy,
// if one is set, is used, as Windows' own clients do.
[[nodiscard]] std::optional<std::string> system_proxy_for(const std::string& url);

// The bound on each network step of proxy discovery (name look-up, connect,
// send, receive of a configuration script).
inline constexpr int system_proxy_step_timeout_ms = 5'000;

// ---- Windows' rules for its proxy texts, written once for both systems so
// the tests read them everywhere.

// The entry of a Windows proxy list for a URL of `scheme` ("http" or
// "https"), as "http://host:port": the list is "host:port", or entries such
// as "http=host:port;https=host:port" separated by ';' or white space. A
// scheme with an entry of its own takes it; otherwise the first entry
// without a scheme. An entry for another scheme ("ftp=", "socks=") is never
// used: libcurl would speak HTTP to it. nullopt when nothing applies.
[[nodiscard]] std::optional<std::string> windows_proxy_entry(std::string_view proxy_list, std::string_view scheme);

// Whether Windows' bypass list sends `host` (as it appears in a URL, without
// brackets or port) straight out. Entries are separated by ';', ',' or white
// space and compared with the host ignoring case; '*' matches any run of
// characters ("*.example.com", "10.*"). "<local>" matches a host without a
// dot. Loopback hosts (localhost, loopback, 127.0.0.1, ::1) are bypassed
// implicitly unless the list holds "<-loopback>", as in WinINet.
[[nodiscard]] bool windows_bypasses_proxy(std::string_view bypass_list, std::string_view host);

// The scheme ("http", "https") and the host of an absolute URL, as the two
// functions above take them; empty parts when the URL has none.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets, port or user information
};
[[nodiscard]] UrlParts url_parts(std::string_view url);

}  // namespace tarvolen
