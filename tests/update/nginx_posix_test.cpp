// The update against a real web server, as a vendor would host it: Debian's
// nginx on loopback, over HTTPS and HTTP/2, with a certificate from a CA
// that the test makes and only the test's client trusts (never the system's
// store). Redirects as release hosts and CDNs answer, followed or refused,
// and the User-Agent in nginx's own log. Skipped, saying why, where nginx
// or openssl is not installed or nginx cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/runtime.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/update/release_files.h"
#include "tests/update/swap_files.h"
#include "tests/update/test_signer.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/update.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The first of `names` in a directory of PATH or in /usr/sbin (where Debian
// puts nginx, often outside a user's PATH).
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

// A port on 127.0.0.1 that was free a moment ago: nginx takes no port 0, so
// the test asks the system for one and hands it over (start() tries again
// should another process take it meanwhile).
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// nginx with its own prefix, configuration, logs and temporary folders in a
// temporary directory: two HTTPS servers (HTTP/2 on, as release hosts run
// it) and one plain HTTP server that no request may reach.
class Nginx {
 public:
  // Why it cannot run here, or nullopt once it is serving.
  std::optional<std::string> start() {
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
      const auto started = test::run_process(
          nginx_, {"-p", dir().string(), "-c", (dir() / "nginx.conf").string(), "-e", (dir() / "error.log").string()});
      if (started.status == 0) return std::nullopt;
      failure = started.err + test::read_file(dir() / "error.log").value_or("");
    }
    return "nginx did not start: " + failure;
  }

  ~Nginx() {
    const auto pid = test::read_file(dir() / "nginx.pid");
    if (!pid) return;
    ::kill(std::stoi(*pid), SIGTERM);
    // nginx removes its pid file as it ends; not waiting for it would remove
    // the folder under a server still writing its logs.
    for (int i = 0; i < 500 && fs::exists(dir() / "nginx.pid"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const fs::path& dir() const { return tmp_.path(); }
  fs::path ca_file() const { return dir() / "ca.pem"; }
  std::string url(std::uint16_t port, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  std::string access_log() const { return test::read_file(dir() / "access.log").value_or(""); }
  // The access log's lines for requests to `port`.
  std::vector<std::string> requests_to(std::uint16_t port) const {
    std::vector<std::string> lines;
    std::istringstream log(access_log());
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with(std::to_string(port) + " ")) lines.push_back(line);
    }
    return lines;
  }

  std::uint16_t tls_port = 0, other_tls_port = 0, http_port = 0;

 private:
  // A throwaway CA and a certificate for 127.0.0.1 that it signs.
  std::optional<std::string> make_certificates(const std::string& openssl) {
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
      const auto made = test::run_process(openssl, step);
      if (made.status != 0) return "openssl " + step[0] + " failed: " + made.err;
    }
    return std::nullopt;
  }

  // Two HTTPS servers and one plain one; @DIR@, @TLS@, @OTHER@ and @HTTP@
  // stand for the folder and the three ports.
  std::string configuration() const {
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

  test::TempDir tmp_;
  std::string nginx_;
};

class NginxHosting : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new Nginx();
    skip_ = new std::optional<std::string>(nginx_->start());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete skip_;
  }
  void SetUp() override {
    if (*skip_) GTEST_SKIP() << **skip_;
  }

  // The release every case serves: the swap helper recording 0.2.0.
  static std::string serve_release(const std::string& previous) {
    const std::string release = test::release_of(previous, "0.2.0");
    test::write_file(nginx_->dir() / "www" / "release.bin", release);
    return release;
  }

  static inline Nginx* nginx_ = nullptr;
  static inline std::optional<std::string>* skip_ = nullptr;
};

// The installed program takes an offer whose URL the server redirects: it
// updates where the redirect may be followed, and otherwise says that the
// server answered with the redirect, leaving the program in place.
TEST_F(NginxHosting, AnInstalledProgramUpdatesThroughRedirectsAndRefusesTheUnsafeOnes) {
  const test::TestSigner signer;
  struct Case {
    std::string path;
    std::uint16_t port;
    std::string failure;  // empty: updated
  };
  const std::string failed = "[OTA UPDATER] Background download failed: Update server returned HTTP error: ";
  const std::vector<Case> cases = {
      {"/release.bin", nginx_->tls_port, ""},
      {"/found", nginx_->tls_port, ""},
      {"/moved-to-other-port", nginx_->tls_port, ""},
      {"/to-plain-http", nginx_->tls_port, failed + "302 Found\n"},
      {"/loop", nginx_->tls_port, failed + "302 Found\n"},
      {"/with-credentials", nginx_->tls_port, failed + "302 Found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test::TempDir app;
    const fs::path exe = app.path() / "tarvolen";
    const std::string previous = test::install_helper(exe);
    const std::string release = serve_release(previous);
    const std::string sha256 = test::sha256_of(release);
    const std::string url = nginx_->url(c.port, c.path);
    const nlohmann::json offer = {{"version_available", "0.2.0"},
                                  {"download_url", url},
                                  {"sha256", sha256},
                                  {"signature_hex", signer.sign_hex(sha256)}};
    test::write_file(app.path() / "offer.json", offer.dump());
    test::ProcessOptions trusting_the_test_ca;
    trusting_the_test_ca.env["TARVOLEN_TEST_CA_FILE"] = nginx_->ca_file().string();
    const auto run = test::run_process(
        exe.string(), {"offer", signer.public_hex(), (app.path() / "offer.json").string()}, trusting_the_test_ca);
    EXPECT_EQ(run.status, 0);
    if (c.failure.empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_THAT(run.out, HasSubstr("[OTA UPDATER] Atomic binary swap successful"));
      EXPECT_TRUE(test::read_file(exe) == release);
    } else {
      EXPECT_EQ(run.err, c.failure);
      EXPECT_THAT(run.out, testing::Not(HasSubstr("integrity verified")));
      EXPECT_TRUE(test::read_file(exe) == previous);
    }
  }
  // No redirect reached the plain HTTP server; the loop went eleven times
  // round (ten redirects followed, the eleventh not).
  for (const std::string& line : nginx_->requests_to(nginx_->http_port)) {
    EXPECT_THAT(line, testing::Not(HasSubstr("/release.bin"))) << line;
  }
  int loop = 0;
  for (const std::string& line : nginx_->requests_to(nginx_->tls_port))
    loop += line.find("\"GET /loop ") != std::string::npos;
  EXPECT_EQ(loop, 11);
  // The updater names itself on every request, and it spoke HTTP/2.
  const std::vector<std::string> other = nginx_->requests_to(nginx_->other_tls_port);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0], std::to_string(nginx_->other_tls_port) +
                          " \"GET /release.bin HTTP/2.0\" 200 \"tarvolen/" TARVOLEN_VERSION "\" HTTP/2.0");
  for (const std::string& line : nginx_->requests_to(nginx_->tls_port)) {
    EXPECT_THAT(line, HasSubstr(" \"tarvolen/" TARVOLEN_VERSION "\" HTTP/2.0"));
  }
}

// What the refusals carry as their cause: the refused target, shown without
// its user information, or the count of hops.
TEST_F(NginxHosting, ARefusedRedirectNamesItsTargetWithoutCredentials) {
  auto runtime = Runtime::build(1);
  ASSERT_TRUE(runtime);
  const test::TestSigner signer;
  HttpClient client = make_http_client();
  client.ca_file = nginx_->ca_file().string();
  const Updater updater(**runtime, signer.public_hex(), client);
  const std::string release = test::release_for_this_system("1.2.3");
  test::write_file(nginx_->dir() / "www" / "release.bin", release);
  const std::string sha256 = test::sha256_of(release);
  const std::string target = "127.0.0.1:" + std::to_string(nginx_->tls_port) + "/release.bin";
  struct Case {
    std::string path, cause;
  };
  const std::vector<Case> cases = {
      {"/to-plain-http", "redirect to http://127.0.0.1:" + std::to_string(nginx_->http_port) +
                             "/release.bin refused: only https is followed from an https URL"},
      {"/loop", "more than 10 redirects"},
      {"http:/up", "redirect to http://127.0.0.1:" + std::to_string(nginx_->http_port) +
                       "/release.bin refused: only https is followed from an https URL"},
      {"/with-credentials", "redirect to https://" + target + " refused: the target holds user information"},
  };
  for (const Case& c : cases) {
    // "http:" starts at the plain server: http, then https, then back.
    const std::string url = c.path.starts_with("http:")
                                ? "http://127.0.0.1:" + std::to_string(nginx_->http_port) + c.path.substr(5)
                                : nginx_->url(nginx_->tls_port, c.path);
    const UpdateMetadata offer{"1.2.3", url, sha256, signer.sign_hex(sha256), false};
    const auto result = download_and_verify(updater, offer, std::stop_token{});
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message, "Update server returned HTTP error: 302 Found") << c.path;
    ASSERT_TRUE(result.error().cause) << c.path;
    EXPECT_EQ(result.error().cause->message, c.cause) << c.path;
    EXPECT_THAT(full_form(result.error()), testing::Not(HasSubstr("s3cret"))) << c.path;
  }
}

}  // namespace
}  // namespace tarvolen
