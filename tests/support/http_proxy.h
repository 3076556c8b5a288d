// A small HTTP proxy on 127.0.0.1 for tests: it forwards plain requests
// ("GET http://127.0.0.1:port/path") and tunnels CONNECT, and logs the head
// of every request it was asked. It reaches loopback targets only (127.0.0.1
// and localhost, both taken as 127.0.0.1); any other target is answered
// "403 Forbidden" without a connection. It can refuse every request with a
// status line of the test's choosing. A target it cannot reach is answered
// "502 Bad Gateway". One thread of its own serves it, as test::HttpServer
// does; the destructor stops it.
//
//   test::HttpProxy proxy({.refusal = "HTTP/1.1 407 Proxy Authentication Required"});
//   ... https_proxy=proxy.url() ...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::test {

struct HttpProxyBehaviour {
  // When set, every request gets this status line (and an empty body)
  // instead of being forwarded.
  std::optional<std::string> refusal{};
};

class HttpProxy {
 public:
  // Listens on 127.0.0.1 at an ephemeral port. Throws std::system_error
  // when the socket cannot be set up.
  explicit HttpProxy(HttpProxyBehaviour behaviour = {});
  ~HttpProxy();
  HttpProxy(const HttpProxy&) = delete;
  HttpProxy& operator=(const HttpProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", as the proxy variables take it.
  std::string url() const;

  // The heads of the requests received so far (request line and headers).
  std::vector<std::string> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace tarvolen::test
