// Windows' rules for its proxy texts. The user's setting itself is read
// through the downloads it routes:
// ProxyTest.UserSystemSettingWhenNoVariableNamesAProxy
// (tests/update/http_client_proxy_test.cpp).
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvolen {
namespace {

// Windows' texts for its proxy setting, read the same way on both systems.
TEST(WindowsProxyTexts, ProxyListEntryForTheScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    std::optional<std::string> proxy;
  };
  const std::vector<Case> cases = {
      {"proxy.example:8080", "https", "http://proxy.example:8080"},
      {"http=a:1;https=b:2", "https", "http://b:2"},
      {"http=a:1;https=b:2", "http", "http://a:1"},
      {"HTTPS=b:2 plain:3", "https", "http://b:2"},
      {"http=a:1 plain:3", "https", "http://plain:3"},
      {"http=a:1;ftp=c:4", "https", std::nullopt},
      {"socks=s:1080", "https", std::nullopt},
      {"", "https", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_proxy_entry(c.list, c.scheme), c.proxy) << c.list << " for " << c.scheme;
  }
}

TEST(WindowsProxyTexts, BypassList) {
  struct Case {
    const char* list;
    const char* host;
    bool bypassed;
  };
  const std::vector<Case> cases = {
      {"", "updates.example.com", false},
      {"*.example.com", "updates.example.com", true},
      {"*.example.com", "example.com", false},
      {"example.com", "updates.example.com", false},
      {"EXAMPLE.com", "example.com", true},
      {"other.org, 10.*", "10.1.2.3", true},
      {"other.org;10.*", "110.1.2.3", false},
      {"<local>", "intranet", true},
      {"<local>", "intranet.example", false},
      {"", "localhost", true},
      {"", "127.0.0.1", true},
      {"", "::1", true},
      {"<-loopback>", "127.0.0.1", false},
      {"<-loopback> 127.0.0.1", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_bypasses_proxy(c.list, c.host), c.bypassed) << "'" << c.list << "' for " << c.host;
  }
}

TEST(WindowsProxyTexts, UrlParts) {
  EXPECT_EQ(url_parts("HTTPS://user:pw@Updates.Example:8443/x?y").scheme, "https");
  EXPECT_EQ(url_parts("HTTPS://user:pw@Updates.Example:8443/x?y").host, "Updates.Example");
  EXPECT_EQ(url_parts("http://[::1]:80/").host, "::1");
  EXPECT_EQ(url_parts("not a url").host, "");
}

}  // namespace
}  // namespace tarvolen
