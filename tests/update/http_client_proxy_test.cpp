// Downloads through a proxy: the proxy variables as libcurl reads them (both
// systems), the current user's system setting when no variable names a
// proxy (Windows), and a proxy that refuses. A loopback proxy logs what it
// was asked; every address is 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_proxy.h"
#include "tests/support/http_server.h"
#include "tests/support/proxy_settings.h"
#include "tests/update/download_fixture.h"
#include "tests/update/release_files.h"
#include "update/download.h"
#include "update/update.h"
#include "update/verify.h"

namespace tarvolen {
namespace {

using namespace std::chrono_literals;
using test::HttpBody;
using test::HttpProxy;
using test::HttpServer;
using test::ScopedProxyVariables;

using test::send_failed;
const std::string body = test::release_for_this_system("1.2.3");

class ProxyTest : public test::DownloadFixture {
 protected:
  // Downloads `url`, whose body is `body` when it arrives; standard output
  // (the success line) is dropped.
  static Result<VerifiedRelease> download(const std::string& url) {
    const Updater updating = updater(10s);
    testing::internal::CaptureStdout();
    auto result = download_and_verify(updating, signed_offer(url, sha256_hex(test::as_bytes(body))), std::stop_token{});
    testing::internal::GetCapturedStdout();
    return result;
  }

  static std::string outcome(const Result<VerifiedRelease>& result) {
    if (result) return std::string(result->bytes.begin(), result->bytes.end());
    return result.error().message + " / " + (result.error().cause ? result.error().cause->message : "(no cause)");
  }

  // A URL on 127.0.0.1 where nothing listens.
  static std::string unreachable_url(const char* scheme) {
    std::uint16_t port = 0;
    {
      HttpServer gone;
      port = gone.port();
    }
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/tarvolen-update.bin";
  }
};

// The variables decide, per scheme, as libcurl reads them: a plain request
// goes to the proxy in absolute form, no_proxy/NO_PROXY send it straight
// to the server, and a variable for the other scheme does not apply.
TEST_F(ProxyTest, VariablesChooseTheProxyAsLibcurlReadsThem) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;  // "{proxy}" stands for the proxy's URL
    bool through_proxy;
  };
  const std::vector<Case> cases = {
      {"http_proxy", {{"http_proxy", "{proxy}"}}, true},
      {"all_proxy", {{"all_proxy", "{proxy}"}}, true},
      {"no_proxy names the host", {{"http_proxy", "{proxy}"}, {"no_proxy", "127.0.0.1"}}, false},
      {"NO_PROXY names the host", {{"http_proxy", "{proxy}"}, {"NO_PROXY", "localhost,127.0.0.1"}}, false},
      {"no_proxy names another host", {{"http_proxy", "{proxy}"}, {"no_proxy", "example.invalid"}}, true},
      {"https_proxy is for https only", {{"https_proxy", "{proxy}"}}, false},
  };
  for (const Case& c : cases) {
    HttpProxy proxy;
    HttpServer server({.body = HttpBody::of(body)});
    std::map<std::string, std::string> variables;
    for (const auto& [name, value] : c.variables) variables[name] = value == "{proxy}" ? proxy.url() : value;
    const ScopedProxyVariables scoped(variables);

    const auto result = download(server.url());
    EXPECT_EQ(outcome(result), body) << c.name;
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    EXPECT_TRUE(server.requests()[0].starts_with("GET /tarvolen-update.bin HTTP/1.1\r\n")) << c.name;
    if (c.through_proxy) {
      ASSERT_EQ(proxy.requests().size(), 1u) << c.name;
      EXPECT_TRUE(proxy.requests()[0].starts_with("GET " + server.url() + " HTTP/1.1\r\n")) << proxy.requests()[0];
    } else {
      EXPECT_EQ(proxy.requests().size(), 0u) << c.name;
    }
  }
}

// Each hop of a redirect chain takes the proxy its own URL calls for: here
// the first host is exempt (no_proxy), the one it redirects to is not.
TEST_F(ProxyTest, EachRedirectHopChoosesItsOwnProxy) {
  HttpProxy proxy;
  HttpServer target({.body = HttpBody::of(body)});
  HttpServer first({.status_line = "HTTP/1.1 302 Found", .headers = {"Location: " + target.url()}});
  const ScopedProxyVariables scoped({{"http_proxy", proxy.url()}, {"no_proxy", "localhost"}});

  const auto result = download("http://localhost:" + std::to_string(first.port()) + "/tarvolen-update.bin");
  EXPECT_EQ(outcome(result), body);
  EXPECT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("GET " + target.url() + " HTTP/1.1\r\n")) << proxy.requests()[0];
}

// An https download asks the proxy for a tunnel. A proxy that refuses it
// fails the request before any response head; the cause names the proxy
// (never its credentials) and its status.
TEST_F(ProxyTest, RefusedTunnelFailsNamingTheProxyAndItsStatus) {
  struct Case {
    std::optional<std::string> refusal;  // nullopt: the proxy tries, and cannot reach the server
    bool credentials_in_variable;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 407 Proxy Authentication Required", false, "407 Proxy Authentication Required"},
      {"HTTP/1.1 403 Forbidden", false, "403 Forbidden"},
      {"HTTP/1.1 407 Go Away", true, "407 Proxy Authentication Required"},
      {std::nullopt, false, "502 Bad Gateway"},
  };
  for (const Case& c : cases) {
    HttpProxy proxy({.refusal = c.refusal});
    const std::string variable =
        c.credentials_in_variable ? "http://user:secret@127.0.0.1:" + std::to_string(proxy.port()) : proxy.url();
    const ScopedProxyVariables scoped({{"https_proxy", variable}});
    const std::string url = unreachable_url("https");

    const auto result = download(url);
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error().message, send_failed);
    ASSERT_TRUE(result.error().cause);
    EXPECT_EQ(result.error().cause->message, "proxy " + proxy.url() + " refused the connection: " + c.status);
    // However it is printed, the password stays out.
    EXPECT_EQ(shown_error(result.error()).find("secret"), std::string::npos) << shown_error(result.error());
    ASSERT_EQ(proxy.requests().size(), 1u) << c.status;
    const std::string authority = url.substr(8, url.find('/', 8) - 8);
    EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT " + authority + " HTTP/1.1\r\n")) << proxy.requests()[0];
  }
}

// A proxy that cannot be used fails the request saying so, and libcurl's
// text beneath, which may quote the proxy setting, keeps its credentials
// out.
TEST_F(ProxyTest, AProxyThatCannotBeUsedIsNamedWithoutItsCredentials) {
  std::uint16_t closed = 0;
  {
    HttpProxy gone;
    closed = gone.port();
  }
  struct Case {
    std::string variable;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"http://user:secret@127.0.0.1:" + std::to_string(closed),
       "the proxy could not be reached: the connection was refused or found no route"},
      // libcurl quotes a setting it cannot use.
      {"socks9://user:secret@127.0.0.1:" + std::to_string(closed),
       "the proxy could not be reached: the connection was refused or found no route"},
      {"user:secret@127.0.0.1:" + std::to_string(closed),
       "the proxy could not be reached: the connection was refused or found no route"},
  };
  for (const Case& c : cases) {
    const ScopedProxyVariables scoped({{"https_proxy", c.variable}});
    const auto result = download(unreachable_url("https"));
    ASSERT_FALSE(result) << c.variable;
    EXPECT_EQ(result.error().message, send_failed);
    ASSERT_TRUE(result.error().cause);
    EXPECT_EQ(result.error().cause->message, c.cause) << c.variable;
    const std::string shown = shown_error(result.error());
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Caused by:"), std::string::npos) << shown;
  }
}

// Windows: with no variable set, the user's Internet Settings choose. The
// test's requests go to "localhost", and the bypass list sends 127.0.0.1
// direct, so downloads of other test processes sharing the setting meanwhile
// are not routed through this proxy. Auto-detect finds nothing here (no WPAD
// service answers the test machine; wine has none), as on most networks.
TEST_F(ProxyTest, UserSystemSettingWhenNoVariableNamesAProxy) {
  if (!test::has_user_proxy_setting()) {
    GTEST_SKIP() << "POSIX systems have no per-user proxy setting: the variables are the only source there";
  }
  struct Case {
    const char* name;
    test::UserProxySetting setting;  // "{proxy}" in `proxy` stands for the proxy's host:port
    std::map<std::string, std::string> variables;
    bool through_proxy;
  };
  const std::vector<Case> cases = {
      {"static proxy", {.proxy = "{proxy}", .bypass = "127.0.0.1;<-loopback>"}, {}, true},
      {"static proxy for http", {.proxy = "http={proxy}", .bypass = "127.0.0.1;<-loopback>"}, {}, true},
      {"static proxy for https only", {.proxy = "https={proxy}", .bypass = "127.0.0.1;<-loopback>"}, {}, false},
      {"bypass list names the host", {.proxy = "{proxy}", .bypass = "127.0.0.1;LocalHost;<-loopback>"}, {}, false},
      {"loopback bypassed implicitly", {.proxy = "{proxy}", .bypass = "127.0.0.1"}, {}, false},
      {"auto-detect finds nothing: the static proxy",
       {.proxy = "{proxy}", .bypass = "127.0.0.1;<-loopback>", .auto_detect = true},
       {},
       true},
      {"auto-detect finds nothing: direct", {.bypass = "127.0.0.1;<-loopback>", .auto_detect = true}, {}, false},
      {"a variable overrides the setting",
       {.proxy = "{proxy}", .bypass = "127.0.0.1;<-loopback>"},
       {{"https_proxy", "http://127.0.0.1:9"}},
       false},
  };
  for (const Case& c : cases) {
    HttpProxy proxy;
    HttpServer server({.body = HttpBody::of(body)});
    test::UserProxySetting setting = c.setting;
    if (const auto at = setting.proxy.find("{proxy}"); at != std::string::npos) {
      setting.proxy.replace(at, 7, "127.0.0.1:" + std::to_string(proxy.port()));
    }
    const ScopedProxyVariables scoped(c.variables);
    const test::ScopedUserProxy user_proxy(setting);
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/tarvolen-update.bin";

    const auto result = download(url);
    EXPECT_EQ(outcome(result), body) << c.name;
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    if (c.through_proxy) {
      ASSERT_EQ(proxy.requests().size(), 1u) << c.name;
      EXPECT_TRUE(proxy.requests()[0].starts_with("GET " + url + " HTTP/1.1\r\n")) << proxy.requests()[0];
    } else {
      EXPECT_EQ(proxy.requests().size(), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarvolen
