// download_and_verify against a real HTTP server on 127.0.0.1 that misbehaves
// on purpose, with an Ed25519 key pair made for the test run.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "tests/support/http_server.h"
#include "tests/update/download_fixture.h"
#include "tests/update/release_files.h"
#include "tests/update/test_signer.h"
#include "update/update.h"

namespace tarvolen {
namespace {

using namespace std::chrono_literals;
using test::as_bytes;
using test::Ending;
using test::Framing;
using test::HttpBody;
using test::HttpReply;
using test::HttpServer;
using test::pattern_sha256_hex;
using test::TestSigner;

const std::string http_error = "Update server returned HTTP error: ";
using test::send_failed;
const std::string read_failed = "Error reading response chunk";
const std::string payload_limit = "Update payload exceeds maximum allowed limit (150 MB)";
const std::string threshold = "Update binary download exceeded 150 MB safety threshold. Download aborted.";
const std::string signature_failed =
    "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and discarded. Possible supply-chain "
    "tampering detected.";

class DownloadTest : public test::DownloadFixture {
 protected:
  static UpdateMetadata signed_offer_for_body(const std::string& url, std::string_view body) {
    return signed_offer(url, sha256_hex(as_bytes(body)));
  }

  // Runs download_and_verify with standard output captured.
  struct Outcome {
    Result<VerifiedRelease> result;
    std::string out;
  };
  static Outcome download(const Updater& u, const UpdateMetadata& offer) {
    testing::internal::CaptureStdout();
    auto result = download_and_verify(u, offer, std::stop_token{});
    return Outcome{std::move(result), testing::internal::GetCapturedStdout()};
  }

  static std::string message_of(const Outcome& o) { return o.result ? "(success)" : o.result.error().message; }
  static std::string cause_of(const Outcome& o) {
    return !o.result ? (o.result.error().cause ? o.result.error().cause->message : "(no cause)") : "(success)";
  }
};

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

// The phrase is the standard one, whatever the server wrote; HTTP's own
// interim heads are skipped, an unassigned 1xx is the final head.
TEST_F(DownloadTest, OtherStatusesFailWithTheStandardReasonPhrase) {
  struct Case {
    std::string status_line;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 199 Fine", "199 <unknown status code>"},
      {"HTTP/1.1 304 Not Modified", "304 Not Modified"},
      {"HTTP/1.1 404 Nothing Here", "404 Not Found"},
      {"HTTP/1.1 500 Internal Server Error", "500 Internal Server Error"},
      {"HTTP/1.1 599 Custom", "599 <unknown status code>"},
      {"HTTP/1.1 300 Multiple Choices\r\nLocation: /elsewhere", "300 Multiple Choices"},
      {"HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 503 Service Unavailable", "503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    HttpServer server({.status_line = c.status_line, .body = HttpBody::of("error page")});
    const Outcome o = download(updater(), signed_offer_for_body(server.url(), "error page"));
    EXPECT_EQ(message_of(o), http_error + c.shown) << c.status_line;
    EXPECT_EQ(o.out, "");
  }
}

// ---- Redirects -------------------------------------------------------------

// Every request names the program and the version `--version` prints, and
// asks for nothing else (no compression: the digest is over the bytes as
// served).
TEST_F(DownloadTest, EveryRequestCarriesTheUserAgentAndNoEncoding) {
  const std::string body = test::release_for_this_system("1.2.3");
  HttpServer target({.body = HttpBody::of(body)});
  HttpServer server({.status_line = "HTTP/1.1 302 Found", .headers = {"Location: " + target.url("/stored.bin")}});
  const Outcome o = download(updater(), signed_offer_for_body(server.url(), body));
  ASSERT_TRUE(o.result) << message_of(o) << " / " << cause_of(o);
  for (const HttpServer* s : {&server, &target}) {
    ASSERT_EQ(s->requests().size(), 1u);
    const std::string head = s->requests()[0];
    EXPECT_NE(head.find("\r\nUser-Agent: tarvolen/" TARVOLEN_VERSION "\r\n"), std::string::npos) << head;
    EXPECT_EQ(ascii_lower(head).find("accept-encoding"), std::string::npos) << head;
  }
  EXPECT_TRUE(target.requests()[0].starts_with("GET /stored.bin HTTP/1.1\r\n")) << target.requests()[0];
}

// A redirect is followed to where it points when the target passes the URL
// policy; one that cannot be followed fails with the redirect's status, and
// the cause says why, showing the target without its user information.
TEST_F(DownloadTest, RedirectsAreFollowedOnlyWhereTheUrlPolicyAllows) {
  const std::string body = test::release_for_this_system("1.2.3");
  HttpServer target({.body = HttpBody::of(body)});
  const std::string target_url = target.url("/stored.bin");
  const std::string hidden = "http://127.0.0.1:" + std::to_string(target.port()) + "/stored.bin";
  struct Case {
    std::string status_line;
    std::string location;  // empty: none
    std::string message;   // empty: updated
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 301 Moved Permanently", target_url, "", ""},
      {"HTTP/1.1 302 Found", target_url, "", ""},
      {"HTTP/1.1 303 See Other", target_url, "", ""},
      {"HTTP/1.1 307 Temporary Redirect", target_url, "", ""},
      {"HTTP/1.1 308 Permanent Redirect", target_url, "", ""},
      {"HTTP/1.1 302 Found", "", "302 Found", "the redirect names no Location to follow"},
      {"HTTP/1.1 302 Found", "http://user:secret@127.0.0.1:" + std::to_string(target.port()) + "/stored.bin",
       "302 Found", "redirect to " + hidden + " refused: the target holds user information"},
      {"HTTP/1.1 307 Temporary Redirect", "http://updates.example/stored.bin", "307 Temporary Redirect",
       "redirect to http://updates.example/stored.bin refused: only https, or plain http to this machine, is "
       "followed"},
      {"HTTP/1.1 301 Moved Permanently", "ftp://127.0.0.1/stored.bin", "301 Moved Permanently",
       "redirect to ftp://127.0.0.1/stored.bin refused: only https, or plain http to this machine, is followed"},
  };
  for (const Case& c : cases) {
    const std::size_t before = target.requests().size();
    std::vector<std::string> headers;
    if (!c.location.empty()) headers.push_back("Location: " + c.location);
    HttpServer server({.status_line = c.status_line, .headers = headers});
    const Outcome o = download(updater(), signed_offer_for_body(server.url(), body));
    if (c.message.empty()) {
      EXPECT_TRUE(o.result) << c.status_line << ": " << message_of(o) << " / " << cause_of(o);
      EXPECT_EQ(target.requests().size(), before + 1) << c.status_line;
    } else {
      EXPECT_EQ(message_of(o), http_error + c.message) << c.location;
      EXPECT_EQ(cause_of(o), c.cause) << c.location;
      EXPECT_EQ(target.requests().size(), before) << c.location;
      EXPECT_EQ(o.out, "");
    }
  }
}

// Ten redirects are followed and the eleventh is not: a loop ends there.
TEST_F(DownloadTest, ARedirectLoopEndsAfterTenHops) {
  HttpServer server({.status_line = "HTTP/1.1 302 Found", .headers = {"Location: /again"}});
  const Outcome o = download(updater(), signed_offer_for_body(server.url(), ""));
  EXPECT_EQ(message_of(o), http_error + "302 Found");
  EXPECT_EQ(cause_of(o), "more than 10 redirects");
  EXPECT_EQ(server.requests().size(), 11u);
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
  };
  const HttpBody body = HttpBody::pattern(100'000);
  const std::vector<Case> cases = {
      {"connection refused", std::nullopt, send_failed},
      {"no head before the deadline", HttpReply{.send_head = false, .ending = Ending::stall}, send_failed},
      {"reset before the head", HttpReply{.send_head = false, .ending = Ending::reset}, send_failed},
      {"reset in mid-body", HttpReply{.body = body, .body_limit = 30'000, .ending = Ending::reset}, read_failed},
      {"stall in mid-body", HttpReply{.body = body, .body_limit = 30'000, .ending = Ending::stall}, read_failed},
      {"body shorter than announced", HttpReply{.body = body, .body_limit = 30'000}, read_failed},
      {"chunked body cut short", HttpReply{.body = body, .framing = Framing::chunked, .body_limit = 30'000},
       read_failed},
  };
  for (const Case& c : cases) {
    std::optional<HttpServer> server;
    if (c.reply) server.emplace(*c.reply);
    const std::string url = server ? server->url() : refused_url;
    const Outcome o = download(updater(500ms), signed_offer_for_body(url, ""));
    EXPECT_EQ(message_of(o), c.message) << c.name;
    EXPECT_NE(cause_of(o), "(no cause)") << c.name;  // the transport's own description travels along
  }
}

TEST_F(DownloadTest, UrlsTheClientCannotUseFailTheRequest) {
  for (const char* url : {"not a url", "ftp://127.0.0.1/update.bin", "file:///etc/hostname"}) {
    const Outcome o = download(updater(500ms), signed_offer_for_body(url, ""));
    EXPECT_EQ(message_of(o), send_failed) << url;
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

// ---- Shutdown --------------------------------------------------------------

// A runtime shutdown wakes a transfer waiting for the head or for the body
// at once; the call fails and prints nothing. The client's own deadline is
// long, so only the wake-up can end these waits in time.
TEST(DownloadShutdown, WakesAWaitingTransferAtOnce) {
  const TestSigner signer;
  for (const HttpReply& stall :
       {HttpReply{.send_head = false, .ending = Ending::stall},
        HttpReply{.body = HttpBody::pattern(100'000), .body_limit = 10'000, .ending = Ending::stall}}) {
    HttpServer server(stall);
    auto built = Runtime::build(1);
    ASSERT_TRUE(built);
    std::unique_ptr<Runtime> runtime = std::move(*built);
    Updater updater(*runtime, signer.public_hex(), make_http_client(120s));
    const UpdateMetadata offer{"1.2.3", server.url(), std::string(64, '0'), std::nullopt, false};

    struct Seen {
      std::optional<Result<VerifiedRelease>> result;
      bool stop_requested = false;
    };
    std::promise<Seen> seen;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runtime->spawn([&](std::stop_token stop) {
      Seen s;
      s.result = download_and_verify(updater, offer, stop);
      s.stop_requested = stop.stop_requested();
      seen.set_value(std::move(s));
    }));
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    // Past curl's own start-up timers (about 200 ms), which would end an early
    // wait by themselves: from here only the wake-up can end it in time.
    std::this_thread::sleep_for(400ms);
    auto shutdown = std::async(std::launch::async, [&] { runtime->shutdown(); });
    const bool shut_down = shutdown.wait_for(10s) == std::future_status::ready;  // a bound against a hang only
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shut_down) << "the stop request did not wake the transfer";

    Seen s = seen.get_future().get();
    ASSERT_TRUE(s.result && !*s.result);
    EXPECT_EQ(s.result->error().message, "Update download cancelled")
        << (s.result->error().cause ? s.result->error().cause->message : "");
    EXPECT_TRUE(s.stop_requested);
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace tarvolen
