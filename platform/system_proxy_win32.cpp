// The current user's proxy configuration, read through WinHTTP (a system
// DLL, so the executable stays self-contained): the settings that Internet
// Options and the Settings app write, as browsers and other updaters use
// them.
#include <windows.h>
// After windows.h, whose types it uses.
#include <winhttp.h>

#include "platform/os_win32.h"
#include "platform/system_proxy.h"

namespace tarvolen {

namespace {

// WinHTTP hands out its strings for the caller to free with GlobalFree.
struct GlobalText {
  LPWSTR text = nullptr;
  explicit GlobalText(LPWSTR owned) : text(owned) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text != nullptr) GlobalFree(text);
  }
  std::string utf8() const { return text != nullptr ? wide_to_utf8(text).value_or(std::string()) : std::string(); }
};

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// What discovery or a configuration script decided: a proxy, or DIRECT
// (nullopt inside). The outer nullopt: it decided nothing (no script found,
// the script failed), and the static setting applies.
using Answer = std::optional<std::optional<std::string>>;

Answer discover(const std::wstring& url, const UrlParts& parts, bool auto_detect, LPCWSTR script_url) {
  InternetHandle session(
      WinHttpOpen(L"Tarvolen", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.handle == nullptr) return std::nullopt;
  // Fetching a script must not hold the download up for long: a network
  // that answers nothing gives a direct connection after these bounds.
  WinHttpSetTimeouts(session.handle, system_proxy_step_timeout_ms, system_proxy_step_timeout_ms,
                     system_proxy_step_timeout_ms, system_proxy_step_timeout_ms);

  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (script_url != nullptr) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url;
  }
  // Never the user's logon: any host on the LAN can answer the WPAD
  // look-up, and with automatic logon it could ask for (and relay) the
  // user's Windows credentials. A script behind authentication is not used.
  options.fAutoLogonIfChallenged = FALSE;

  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session.handle, url.c_str(), &options, &info)) return std::nullopt;
  GlobalText proxy{info.lpszProxy};
  GlobalText bypass{info.lpszProxyBypass};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.text == nullptr) {
    return std::optional<std::string>();
  }
  if (windows_bypasses_proxy(bypass.utf8(), parts.host)) return std::optional<std::string>();
  return windows_proxy_entry(proxy.utf8(), parts.scheme);
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
  const UrlParts parts = url_parts(url);
  auto wide_url = utf8_to_wide(url);
  if (parts.host.empty() || !wide_url) return std::nullopt;

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  GlobalText script_url{config.lpszAutoConfigUrl};
  GlobalText proxy{config.lpszProxy};
  GlobalText bypass{config.lpszProxyBypass};

  if (config.fAutoDetect || script_url.text != nullptr) {
    if (Answer answer = discover(*wide_url, parts, config.fAutoDetect != FALSE, script_url.text)) return *answer;
  }
  if (proxy.text == nullptr || windows_bypasses_proxy(bypass.utf8(), parts.host)) return std::nullopt;
  return windows_proxy_entry(proxy.utf8(), parts.scheme);
}

}  // namespace tarvolen
