#include <signal.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/os.h"
#include "tests/support/nginx.h"
#include "tests/support/process.h"

namespace tarvolen::test {

namespace fs = std::filesystem;

std::optional<std::string> find_program(const std::string& name) {
  std::string path = env_var("PATH").value_or("") + ":/usr/sbin:/usr/bin";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port on 127.0.0.1 that was free a moment ago: nginx takes no port 0, so
// the test asks the system for one and hands it over (start() tries again
// should another process take it meanwhile).
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

std::optional<std::string> Nginx::start() {
  const auto nginx = find_program("nginx");
  if (!nginx) return "nginx is not installed (the test profile of scripts/install-deps.sh installs it)";
  const auto openssl = find_program("openssl");
  if (!openssl) return "openssl is not installed (scripts/install-deps.sh test)";
  nginx_ = *nginx;
  if (auto made = make_certificates(*openssl)) return made;
  fs::create_directories(dir() / "www");
  fs::create_directories(dir() / "temp");
  std::string failure;
  // Another process may take a port between free_port() and nginx.
  for (int attempt = 0; attempt < 3; ++attempt) {
    tls_port = free_port(), other_tls_port = free_port(), http_port = free_port();
    write_text(dir() / "nginx.conf", configuration());
    const auto started = run_process(
        nginx_, {"-p", dir().string(), "-c", (dir() / "nginx.conf").string(), "-e", (dir() / "error.log").string()});
    if (started.status == 0) return std::nullopt;
    failure = started.err + read_text(dir() / "error.log").value_or("");
  }
  return "nginx did not start: " + failure;
}

Nginx::~Nginx() {
  const auto pid = read_text(dir() / "nginx.pid");
  if (!pid) return;
  ::kill(std::stoi(*pid), SIGTERM);
  // nginx removes its pid file as it ends; not waiting for it would remove
  // the folder under a server still writing its logs.
  for (int i = 0; i < 500 && fs::exists(dir() / "nginx.pid"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Nginx::access_log() const { return read_text(dir() / "access.log").value_or(""); }

std::vector<std::string> Nginx::requests_to(std::uint16_t port) const {
  std::vector<std::string> lines;
  std::istringstream log(access_log());
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with(std::to_string(port) + " ")) lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> Nginx::make_certificates(const std::string& openssl) {
  write_text(dir() / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
       "/CN=Tarvolen test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign", "-keyout", (dir() / "ca.key").string(), "-out", ca_file().string()},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
       (dir() / "server.key").string(), "-out", (dir() / "server.csr").string()},
      {"x509", "-req", "-days", "1", "-in", (dir() / "server.csr").string(), "-CA", ca_file().string(), "-CAkey",
       (dir() / "ca.key").string(), "-set_serial", "2", "-extfile", (dir() / "server.ext").string(), "-out",
       (dir() / "server.pem").string()},
  };
  for (const auto& step : steps) {
    const auto made = run_process(openssl, step);
    if (made.status != 0) return "openssl " + step[0] + " failed: " + made.err;
  }
  return std::nullopt;
}

std::string Nginx::configuration() const {
  std::string text = R"(daemon on;
master_process off;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log;
events { worker_connections 64; }
http {
  log_format tarvolen '$server_port "$request" $status "$http_user_agent" $server_protocol';
  access_log @DIR@/access.log tarvolen;
  client_body_temp_path @DIR@/temp/body;
  proxy_temp_path @DIR@/temp/proxy;
  fastcgi_temp_path @DIR@/temp/fastcgi;
  uwsgi_temp_path @DIR@/temp/uwsgi;
  scgi_temp_path @DIR@/temp/scgi;
  default_type application/octet-stream;
  root @DIR@/www;
  ssl_certificate @DIR@/server.pem;
  ssl_certificate_key @DIR@/server.key;
  server {
    listen 127.0.0.1:@TLS@ ssl http2;
    location = /found { return 302 /release.bin; }
    location = /moved-to-other-port { return 301 https://127.0.0.1:@OTHER@/release.bin; }
    location = /to-plain-http { return 302 http://127.0.0.1:@HTTP@/release.bin; }
    location = /loop { return 302 /loop; }
    location = /with-credentials { return 302 https://vendor:s3cret@127.0.0.1:@TLS@/release.bin; }
    location = /back-to-http { return 302 http://127.0.0.1:@HTTP@/release.bin; }
@LOCATIONS@
  }
  server {
    listen 127.0.0.1:@OTHER@ ssl http2;
  }
  server {
    listen 127.0.0.1:@HTTP@;
    location = /up { return 302 https://127.0.0.1:@TLS@/back-to-http; }
  }
}
)";
  text.replace(text.find("@LOCATIONS@"), 11, locations_);
  const std::pair<std::string, std::string> values[] = {{"@DIR@", dir().string()},
                                                        {"@TLS@", std::to_string(tls_port)},
                                                        {"@OTHER@", std::to_string(other_tls_port)},
                                                        {"@HTTP@", std::to_string(http_port)}};
  for (const auto& [name, value] : values) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

}  // namespace tarvolen::test
