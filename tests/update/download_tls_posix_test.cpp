// A TLS server with an untrusted certificate fails the download. Built where
// the tests have OpenSSL's TLS library, which the Windows build does not ship
// (its libcurl uses Schannel); wine's Schannel would accept the certificate
// anyway, so certificate checks are tested on Linux only.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/update/download_fixture.h"
#include "update/download.h"
#include "update/update.h"

namespace tarvolen {
namespace {

using namespace std::chrono_literals;

// A TLS server whose certificate is made now and signed by itself: no trusted
// authority vouches for it. Serves one connection.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    // The right address, so only the missing trust can fail the handshake.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate(ctx_, cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, key) != 1) {
      throw std::runtime_error("cannot set up the TLS server");
    }
    X509_free(cert);
    EVP_PKEY_free(key);

    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol());
    acceptor_.bind(loopback);
    acceptor_.listen(4);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      std::error_code failed;
      asio::ip::tcp::socket socket = acceptor_.accept(failed);
      if (failed) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, static_cast<int>(socket.native_handle()));
      if (SSL_accept(ssl) == 1) {
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        SSL_write(ssl, reply, sizeof reply - 1);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    });
  }
  ~SelfSignedTlsServer() {
    // A connection of our own ends an accept that no client answered: its
    // handshake fails at once.
    {
      asio::ip::tcp::socket poke(io_);
      std::error_code ignored;
      poke.connect({asio::ip::address_v4::loopback(), port_}, ignored);
    }
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/tarvolen-update.bin"; }

 private:
  SSL_CTX* ctx_ = nullptr;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

using DownloadTlsTest = test::DownloadFixture;

TEST_F(DownloadTlsTest, UntrustedCertificateFailsTheRequest) {
  SelfSignedTlsServer server;
  testing::internal::CaptureStdout();
  const auto result = download_and_verify(updater(5s), signed_offer(server.url(), std::string(64, '0')), {});
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to send update download request");
  ASSERT_TRUE(result.error().cause);
  EXPECT_NE(result.error().cause->message.find("certificate"), std::string::npos) << result.error().cause->message;
  // In words first, libcurl's own text beneath.
  EXPECT_EQ(result.error().cause->message,
            "the server's certificate is not trusted: no authority this system trusts vouches for it, or it names "
            "another server");
  ASSERT_TRUE(result.error().cause->cause);
  EXPECT_NE(result.error().cause->cause->message.find("certificate"), std::string::npos)
      << result.error().cause->cause->message;
}

}  // namespace
}  // namespace tarvolen
