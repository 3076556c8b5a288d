// download_and_verify against a real HTTP server on 127.0.0.1 that misbehaves
// on purpose, with an Ed25519 key pair made for the test run.
#include "update/download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "tests/support/http_server.h"
#include "tests/support/system.h"
#include "tests/update/download_fixture.h"
#include "tests/update/release_files.h"
#include "tests/update/test_signer.h"
#include "update/update.h"
#include "update/verify.h"

namespace tarvolen {
namespace {

using namespace std::chrono_literals;
using test::as_bytes;
using test::DownloadTest;
using test::Ending;
using test::Framing;
using test::HttpBody;
using test::HttpReply;
using test::HttpServer;
using test::pattern_sha256_hex;
using test::TestSigner;

using test::send_failed;
const std::string read_failed = "Error reading response chunk";
const std::string payload_limit = "Update payload exceeds maximum allowed limit (150 MB)";
const std::string threshold = "Update binary download exceeded 150 MB safety threshold. Download aborted.";
const std::string signature_failed =
    "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and discarded. Possible supply-chain "
    "tampering detected.";

// ---- Status ----------------------------------------------------------------

TEST_F(DownloadTest, SuccessStatusesReturnTheVerifiedBytesAndReportThem) {
  const std::string body = test::release_for_this_system("1.2.3");
  for (const char* status_line : {"HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content"}) {
    HttpServer server({.status_line = status_line, .body = HttpBody::of(body)});
    const Outcome o = download(updater(), signed_offer_for_body(server.url(), body));
    ASSERT_TRUE(o.result) << status_line << ": " << message_of(o) << " / " << cause_of(o);
    EXPECT_EQ(std::string(o.result->bytes.begin(), o.result->bytes.end()), body);
    EXPECT_EQ(o.result->sha256, sha256_hex(as_bytes(body)));
    EXPECT_EQ(o.out, "[OTA UPDATER] SHA-256 integrity verified successfully for v1.2.3 (" +
                         std::to_string(body.size()) + " bytes)\n");
    // One plain GET for the offered path.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].starts_with("GET /tarvolen-update.bin HTTP/1.1\r\n")) << server.requests()[0];
  }
}

// ---- Size caps -------------------------------------------------------------

// An announced length over the cap fails at the head: the server then
// stalls, so waiting for the body would end in the deadline instead.
TEST_F(DownloadTest, AnnouncedLengthAboveTheCapFailsBeforeTheBody) {
  HttpServer server({.headers = {"Content-Length: 157286401"}, .ending = Ending::stall});
  const Outcome o = download(updater(5s), signed_offer_for_body(server.url(), ""));
  EXPECT_EQ(message_of(o), payload_limit);
}

// A length equal to the cap passes the head: the body is then cut short, and
// the failure is the body read's, not the limit's.
TEST_F(DownloadTest, AnnouncedLengthEqualToTheCapPassesTheHead) {
  HttpServer server({.headers = {"Content-Length: 157286400"}, .body = HttpBody::pattern(1000)});
  const Outcome o = download(updater(), signed_offer_for_body(server.url(), ""));
  EXPECT_EQ(message_of(o), read_failed);
}

// 150 MiB through loopback takes seconds, and many more under wine on a busy
// machine: the deadline only guards against a hung transfer.
constexpr std::chrono::milliseconds big_body_deadline = 120s;

TEST_F(DownloadTest, BodyWithoutLengthIsHeldUpToTheCapExactly) {
  // A release for this system, followed by zeros up to the cap.
  std::string release = test::release_for_this_system("1.2.3");
  release.resize(max_update_bytes, '\0');
  const std::string digest = sha256_hex(as_bytes(release));
  HttpServer server({.body = HttpBody::of(release), .framing = Framing::chunked});
  release = std::string();
  const Outcome o = download(updater(big_body_deadline), signed_offer(server.url(), digest));
  ASSERT_TRUE(o.result) << message_of(o) << " / " << cause_of(o);
  EXPECT_EQ(o.result->bytes.size(), max_update_bytes);
  // Digested as it arrived, in as many pieces as the transfer gave.
  EXPECT_EQ(o.result->sha256, digest);
  EXPECT_EQ(o.out, "[OTA UPDATER] SHA-256 integrity verified successfully for v1.2.3 (157286400 bytes)\n");
}

TEST_F(DownloadTest, BodyWithoutLengthOneByteOverTheCapIsAborted) {
  HttpServer server({.body = HttpBody::pattern(max_update_bytes + 1), .framing = Framing::chunked});
  const Outcome o =
      download(updater(big_body_deadline), signed_offer(server.url(), pattern_sha256_hex(max_update_bytes + 1)));
  EXPECT_EQ(message_of(o), threshold);
  EXPECT_EQ(o.out, "");
}

// ---- Transport faults ------------------------------------------------------

// Each fault keeps the download's own message, with a cause that names what
// happened in words, and libcurl's own text beneath it.
TEST_F(DownloadTest, TransportFaultsBeforeAndAfterTheHead) {
  std::string refused_url;
  {
    HttpServer gone;
    refused_url = gone.url();
  }  // nothing listens there any more
  struct Case {
    const char* name;
    std::optional<HttpReply> reply;  // nullopt: use refused_url
    std::string message;
    std::string cause;
    ErrorCode code = ErrorCode::unavailable;
  };
  const HttpBody body = HttpBody::pattern(100'000);
  const std::string cut_short = "the server closed the connection before the whole body arrived";
  // Wine's sockets end a reset connection as if it had been closed: the
  // words for a close are what it can show.
  const bool resets_show = !test::running_under_wine();
  const std::string reset_before = resets_show ? "the connection was reset or broke before an answer arrived"
                                               : "the server closed the connection without answering";
  const std::string reset_after = resets_show ? "the connection was reset or broke while the body arrived" : cut_short;
  const std::vector<Case> cases = {
      {"connection refused", std::nullopt, send_failed,
       "the server could not be reached: the connection was refused or found no route"},
      {"no head before the deadline", HttpReply{.send_head = false, .ending = Ending::stall}, send_failed,
       "no answer came within the deadline (500 ms)", ErrorCode::deadline_exceeded},
      {"reset before the head", HttpReply{.send_head = false, .ending = Ending::reset}, send_failed, reset_before},
      {"closed without an answer", HttpReply{.send_head = false}, send_failed,
       "the server closed the connection without answering"},
      {"reset in mid-body", HttpReply{.body = body, .body_limit = 30'000, .ending = Ending::reset}, read_failed,
       reset_after},
      {"stall in mid-body", HttpReply{.body = body, .body_limit = 30'000, .ending = Ending::stall}, read_failed,
       "the download did not end within its deadline (500 ms)", ErrorCode::deadline_exceeded},
      {"body shorter than announced", HttpReply{.body = body, .body_limit = 30'000}, read_failed, cut_short},
      {"chunked body cut short", HttpReply{.body = body, .framing = Framing::chunked, .body_limit = 30'000},
       read_failed, cut_short},
  };
  for (const Case& c : cases) {
    std::optional<HttpServer> server;
    if (c.reply) server.emplace(*c.reply);
    const std::string url = server ? server->url() : refused_url;
    const Outcome o = download(updater(500ms), signed_offer_for_body(url, ""));
    EXPECT_EQ(message_of(o), c.message) << c.name;
    EXPECT_EQ(cause_of(o), c.cause) << c.name;
    // libcurl's own description travels beneath.
    ASSERT_FALSE(o.result) << c.name;
    EXPECT_EQ(o.result.error().code, c.code) << c.name << ": " << error_code_name(o.result.error().code);
    ASSERT_TRUE(o.result.error().cause) << c.name;
    EXPECT_TRUE(o.result.error().cause->cause) << c.name;
  }
}

// A host name that does not resolve is said to be one. ".invalid" never
// resolves (RFC 6761, section 6.4); a machine whose name service does not
// answer within the deadline cannot show it.
TEST_F(DownloadTest, AHostNameThatDoesNotResolveIsNamedAsSuch) {
  const Outcome o = download(updater(5s), signed_offer_for_body("https://tarvolen-update.invalid/update.bin", ""));
  if (cause_of(o).starts_with("no answer came within the deadline")) {
    GTEST_SKIP() << "this machine's name service did not answer within 5 s";
  }
  EXPECT_EQ(message_of(o), send_failed);
  EXPECT_EQ(cause_of(o),
            "the server's name could not be resolved: check the URL's host name and this machine's name service");
}

// The body's progress as it arrives: counting up to the whole body, with
// the announced length where there is one.
TEST_F(DownloadTest, ProgressCountsTheBodyAsItArrives) {
  const std::string release = test::release_for_this_system("1.2.3") + std::string(300'000, 'x');
  for (const Framing framing : {Framing::content_length, Framing::chunked}) {
    HttpServer server({.body = HttpBody::of(release), .framing = framing, .chunk_size = 50'000});
    std::vector<DownloadProgress> seen;
    const Updater u = updater();
    testing::internal::CaptureStdout();
    const auto got = download_release(u, signed_offer_for_body(server.url(), release),
                                      [&](const DownloadProgress& p) { seen.push_back(p); }, {});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_GT(seen.size(), 1u);
    EXPECT_EQ(seen.back().received, release.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].total,
                framing == Framing::chunked ? std::nullopt : std::optional<std::uint64_t>(release.size()));
      if (i > 0) {
        EXPECT_GT(seen[i].received, seen[i - 1].received);
      }
    }
  }
}

// ---- Verification ----------------------------------------------------------

TEST_F(DownloadTest, DigestAndSignatureDecideWhatPasses) {
  const std::string body = test::release_for_this_system("1.2.3");
  const std::string digest = sha256_hex(as_bytes(body));
  const std::string upper = ascii_upper(digest);
  const std::string wrong = sha256_hex(as_bytes("another release"));
  const std::vector<std::uint8_t> raw_digest = [&] {
    std::vector<std::uint8_t> bytes(32);
    unsigned int n = 0;
    EVP_Digest(body.data(), body.size(), bytes.data(), &n, EVP_sha256(), nullptr);
    return bytes;
  }();
  const std::string critical =
      "[OTA SECURITY] CRITICAL: Update v1.2.3 rejected — Ed25519 signature absent. All OTA binaries MUST carry a "
      "server-signed Ed25519 signature. Unsigned binary discarded.";
  const std::string mismatch_prefix = "Cryptographic integrity mismatch! Expected SHA-256: ";

  struct Case {
    const char* name;
    std::string sha256;
    std::optional<std::string> signature;  // "sign" signs sha256 as given
    std::string message;                   // empty: passes
  };
  const std::string sign = "sign";
  const TestSigner stranger;
  const std::vector<Case> cases = {
      {"signed lower-case digest", digest, sign, ""},
      {"signed upper-case digest", upper, sign, ""},
      {"trailing space, signed with it", digest + " ", sign, ""},
      {"Unicode white space around it", "\u3000" + digest + "\u00A0\t", sign, ""},
      {"digest differs, no signature", wrong, std::nullopt, mismatch_prefix + wrong + ", Computed: " + digest},
      {"digest differs, shown untrimmed", " " + wrong, sign,
       mismatch_prefix + "\u2420" + wrong + ", Computed: " + digest},
      {"digest one character short", digest.substr(1), sign,
       mismatch_prefix + digest.substr(1) + ", Computed: " + digest},
      {"signature absent", digest, std::nullopt, critical},
      {"signature empty", digest, "", signature_failed},
      {"signature over the raw digest bytes", digest, signer_->sign_hex(raw_digest), signature_failed},
      {"signature over the file", digest, signer_->sign_hex(body), signature_failed},
      {"signature over the trimmed text", digest + " ", signer_->sign_hex(digest), signature_failed},
      {"signature by another key", digest, stranger.sign_hex(digest), signature_failed},
  };
  HttpServer server({.body = HttpBody::of(body)});
  for (const Case& c : cases) {
    UpdateMetadata offer{"1.2.3", server.url(), c.sha256, c.signature, false};
    if (c.signature == sign) offer.signature_hex = signer_->sign_hex(c.sha256);
    const Outcome o = download(updater(), offer);
    if (c.message.empty()) {
      ASSERT_TRUE(o.result) << c.name << ": " << message_of(o) << " / " << cause_of(o);
      EXPECT_EQ(std::string(o.result->bytes.begin(), o.result->bytes.end()), body) << c.name;
      EXPECT_EQ(o.result->sha256, digest) << c.name;
      EXPECT_EQ(o.out, "[OTA UPDATER] SHA-256 integrity verified successfully for v1.2.3 (" +
                           std::to_string(body.size()) + " bytes)\n")
          << c.name;
    } else {
      EXPECT_EQ(message_of(o), c.message) << c.name;
      EXPECT_EQ(o.out, "") << c.name;
    }
  }
}

// The offer's reader turns JSON null into "no signature", which is the
// absent case.
TEST_F(DownloadTest, NullSignatureInTheOfferIsAbsent) {
  const std::string body = "the release";
  HttpServer server({.body = HttpBody::of(body)});
  auto offer = parse_update_metadata(R"({"version_available": "1.2.3", "download_url": ")" + server.url() +
                                     R"(", "sha256": ")" + sha256_hex(as_bytes(body)) + R"(", "signature_hex": null})");
  ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error().message);
  const Outcome o = download(updater(), **offer);
  EXPECT_TRUE(message_of(o).starts_with("[OTA SECURITY] CRITICAL: Update v1.2.3 rejected")) << message_of(o);
}

TEST_F(DownloadTest, SignatureFaultTravelsAsTheCause) {
  const std::string body = "the release";
  const std::string digest = sha256_hex(as_bytes(body));
  HttpServer server({.body = HttpBody::of(body)});
  const Outcome o = download(updater(), UpdateMetadata{"1.2.3", server.url(), digest, "abc", false});
  EXPECT_EQ(message_of(o), signature_failed);
  EXPECT_TRUE(cause_of(o).starts_with("Invalid signature hex: ")) << cause_of(o);
}

}  // namespace
}  // namespace tarvolen
