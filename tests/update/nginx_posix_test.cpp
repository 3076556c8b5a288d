// The update against a real web server, as a vendor would host it: Debian's
// nginx on loopback, over HTTPS and HTTP/2, with a certificate from a CA
// that the test makes and only the test's client trusts (never the system's
// store). Redirects as release hosts and CDNs answer, followed or refused,
// and the User-Agent in nginx's own log. Skipped, saying why, where nginx
// or openssl is not installed or nginx cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/runtime.h"
#include "tests/support/nginx_suite.h"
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

constexpr char no_locations[] = "";

class NginxHosting : public test::NginxSuite<no_locations> {
 protected:
  // The release every case serves: the swap helper recording 0.2.0.
  static std::string serve_release(const std::string& previous) {
    const std::string release = test::release_of(previous, "0.2.0");
    test::write_file(nginx_->www() / "release.bin", release);
    return release;
  }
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
  test::write_file(nginx_->www() / "release.bin", release);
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
