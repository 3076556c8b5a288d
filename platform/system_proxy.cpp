// Windows' proxy-list and bypass-list rules, portable so both systems test
// them. The rules follow Microsoft's documentation of the Internet Settings
// texts (WinHTTP's WINHTTP_PROXY_INFO, WinINet's ProxyOverride) and WinINet's
// implicit bypass of loopback hosts, which "<-loopback>" removes.
#include "platform/system_proxy.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"

namespace tarvolen {

namespace {

// The non-empty pieces of `text` between any of `separators`.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// '*' matches any run of characters; everything else itself, ignoring case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_loopback_host(std::string_view host) {
  const std::string h = ascii_lower(host);
  return h == "localhost" || h == "loopback" || h == "127.0.0.1" || h == "::1";
}

constexpr std::string_view list_separators = "; \t\r\n";

}  // namespace

std::optional<std::string> windows_proxy_entry(std::string_view proxy_list, std::string_view scheme) {
  std::optional<std::string_view> own, plain;
  for (std::string_view entry : split(proxy_list, list_separators)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!plain) plain = entry;
    } else if (!own && ascii_lower(entry.substr(0, equals)) == scheme) {
      own = entry.substr(equals + 1);
    }
  }
  std::optional<std::string_view> chosen = own ? own : plain;
  if (!chosen || chosen->empty()) return std::nullopt;
  if (chosen->find("://") != std::string_view::npos) return std::string(*chosen);
  return "http://" + std::string(*chosen);
}

bool windows_bypasses_proxy(std::string_view bypass_list, std::string_view host) {
  bool implicit_loopback = true;
  for (std::string_view entry : split(bypass_list, ",; \t\r\n")) {
    if (ascii_lower(entry) == "<-loopback>") {
      implicit_loopback = false;
    } else if (ascii_lower(entry) == "<local>") {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
    } else if (wildcard_match(entry, host)) {
      return true;
    }
  }
  return implicit_loopback && is_loopback_host(host);
}

UrlParts url_parts(std::string_view url) {
  UrlParts parts;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return parts;
  parts.scheme = ascii_lower(url.substr(0, scheme_end));
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    parts.host = std::string(authority.substr(1, close == std::string_view::npos ? close : close - 1));
  } else {
    parts.host = std::string(authority.substr(0, std::min(authority.find(':'), authority.size())));
  }
  return parts;
}

#ifndef _WIN32
// POSIX systems keep no per-user proxy setting beyond the variables, which
// libcurl reads by itself. (Windows: system_proxy_win32.cpp.)
std::optional<std::string> system_proxy_for(const std::string& /*url*/) { return std::nullopt; }
#endif

}  // namespace tarvolen
