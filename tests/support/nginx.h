// Debian's nginx on loopback, as a vendor would host releases and the feed:
// its own prefix, configuration, logs and temporary folders in a temporary
// directory; two HTTPS servers (HTTP/2 on, as release hosts run it, with a
// certificate from a throwaway CA that only the test's client trusts) and
// one plain HTTP server. POSIX only (tests/update/nginx_posix_test.cpp,
// tests/apps/tarvolen-update/agent_nginx_posix_test.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tarvolen::test {

class Nginx {
 public:
  // `locations`: nginx directives added to the first HTTPS server, where
  // @DIR@, @TLS@, @OTHER@ and @HTTP@ stand for the folder and the three
  // ports, as in the rest of the configuration.
  explicit Nginx(std::string locations = "") : locations_(std::move(locations)) {}
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  // Why it cannot run here, or nullopt once it is serving.
  std::optional<std::string> start();
  ~Nginx();

  const std::filesystem::path& dir() const { return tmp_.path(); }
  // The served files' folder.
  std::filesystem::path www() const { return dir() / "www"; }
  std::filesystem::path ca_file() const { return dir() / "ca.pem"; }
  std::string url(std::uint16_t port, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  std::string access_log() const;
  // The access log's lines for requests to `port`: the port, the request,
  // the status, the User-Agent and the protocol.
  std::vector<std::string> requests_to(std::uint16_t port) const;

  std::uint16_t tls_port = 0, other_tls_port = 0, http_port = 0;

 private:
  std::optional<std::string> make_certificates(const std::string& openssl);
  std::string configuration() const;

  TempDir tmp_;
  std::string nginx_;
  std::string locations_;
};

// The program `name` in a directory of PATH or in /usr/sbin (where Debian
// puts nginx, often outside a user's PATH).
std::optional<std::string> find_program(const std::string& name);

}  // namespace tarvolen::test
