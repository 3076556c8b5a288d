// The HTTP client as a download meets it, against a real HTTP server on
// 127.0.0.1: the status it reports, the request it sends, the redirects it
// follows or refuses, the URLs it takes, and a stop that wakes its waits.
#include "update/http_client.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "platform/runtime.h"
#include "tests/support/http_server.h"
#include "tests/update/download_fixture.h"
#include "tests/update/release_files.h"
#include "tests/update/test_signer.h"
#include "update/download.h"
#include "update/update.h"

namespace tarvolen {
namespace {

using namespace std::chrono_literals;
using test::DownloadTest;
using test::Ending;
using test::Framing;
using test::HttpBody;
using test::HttpReply;
using test::HttpServer;
using test::TestSigner;

using test::http_error;
using test::send_failed;

// ---- Status ----------------------------------------------------------------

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
    ErrorCode code = ErrorCode::failed_precondition;  // the URL policy refused it: the update is refused
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 301 Moved Permanently", target_url, "", ""},
      {"HTTP/1.1 302 Found", target_url, "", ""},
      {"HTTP/1.1 303 See Other", target_url, "", ""},
      {"HTTP/1.1 307 Temporary Redirect", target_url, "", ""},
      {"HTTP/1.1 308 Permanent Redirect", target_url, "", ""},
      {"HTTP/1.1 302 Found", "", "302 Found", "the redirect names no Location to follow", ErrorCode::unavailable},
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
      ASSERT_FALSE(o.result) << c.location;
      EXPECT_EQ(o.result.error().code, c.code) << c.location << ": " << error_code_name(o.result.error().code);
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
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().code, ErrorCode::unavailable);  // the server's failure, not a refusal
  EXPECT_EQ(server.requests().size(), 11u);
}

// Causes quote the server's Location as sent; printed, they are escaped
// once, so a hostile redirect cannot write to the terminal.
TEST_F(DownloadTest, ARedirectsRawBytesArePrintedEscaped) {
  for (const std::string location : {"http://updates.example/\x1b]0;owned\x07\x1b[2J",
                                     "/\x1b[1A\r\xc2\x9b"
                                     "2J"}) {
    HttpServer server({.status_line = "HTTP/1.1 302 Found", .headers = {"Location: " + location}});
    const Outcome o = download(updater(), signed_offer_for_body(server.url(), ""));
    ASSERT_FALSE(o.result) << location;
    // The cause holds the bytes as sent; only the printing escapes them.
    EXPECT_NE(full_form(o.result.error()).find('\x1b'), std::string::npos) << location;
    const std::string shown = shown_error(o.result.error());
    EXPECT_NE(shown.find("\\x1b"), std::string::npos) << shown;
    for (const char raw : {'\x1b', '\x07', '\r'}) EXPECT_EQ(shown.find(raw), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
  }
}

// ---- URLs ------------------------------------------------------------------

TEST_F(DownloadTest, UrlsTheClientCannotUseFailTheRequest) {
  for (const char* url : {"not a url", "ftp://127.0.0.1/update.bin", "file:///etc/hostname"}) {
    const Outcome o = download(updater(500ms), signed_offer_for_body(url, ""));
    EXPECT_EQ(message_of(o), send_failed) << url;
  }
}

// ---- Small documents -------------------------------------------------------

// An IMF-fixdate (RFC 9110 section 5.6.7) `from_now` away.
std::string http_date(std::chrono::seconds from_now) {
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(at));
}

std::optional<std::string> field_sent(const std::string& head, const std::string& name) {
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = at + 4 + name.size();
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

// The answers a feed check gets, and what of them comes back: the body for
// 200 only, the validators for the next request, Retry-After as a wait from
// now. The conditional values go out as given, unless they could break the
// request's lines.
TEST(FetchDocument, TakesTheAnswersAConditionalCheckGets) {
  const std::string modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* name;
    HttpReply reply;
    DocumentRequest request;  // url filled in below
    long status;
    std::string body;
    std::optional<std::string> etag{}, last_modified{};
    std::optional<std::int64_t> retry_after{}, retry_after_at_least{};  // retry_after: exactly
  };
  const std::vector<Case> cases = {
      {"200 with validators",
       HttpReply{.headers = {"ETag: \"v7\"", "Last-Modified: " + modified}, .body = HttpBody::of("the feed")},
       {},
       200,
       "the feed",
       "\"v7\"",
       modified},
      {"304 to a conditional request",
       HttpReply{.status_line = "HTTP/1.1 304 Not Modified", .headers = {"ETag: \"v7\""}},
       DocumentRequest{.if_none_match = "\"v7\"", .if_modified_since = modified}, 304, "", "\"v7\""},
      {"429 with delta-seconds",
       HttpReply{.status_line = "HTTP/1.1 429 Too Many Requests",
                 .headers = {"Retry-After: 120"},
                 .body = HttpBody::of("slow down")},
       {},
       429,
       "",
       std::nullopt,
       std::nullopt,
       120},
      {"503 with a date in the past",
       HttpReply{.status_line = "HTTP/1.1 503 Service Unavailable", .headers = {"Retry-After: " + modified}},
       {},
       503,
       "",
       std::nullopt,
       std::nullopt,
       0},
      {"503 with a date an hour ahead",
       HttpReply{.status_line = "HTTP/1.1 503 Service Unavailable",
                 .headers = {"Retry-After: " + http_date(std::chrono::hours(1))}},
       {},
       503,
       "",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       3590},
      {"503 with a Retry-After that is neither",
       HttpReply{.status_line = "HTTP/1.1 503 Service Unavailable", .headers = {"Retry-After: soon"}},
       {},
       503,
       ""},
      {"a stored validator with a line break is not sent", HttpReply{.body = HttpBody::of("the feed")},
       DocumentRequest{.if_none_match = "\"v7\"\r\nX-Injected: 1", .if_modified_since = ""}, 200, "the feed"},
      {"exactly the cap", HttpReply{.body = HttpBody::of(std::string(65536, 'f'))}, {}, 200, std::string(65536, 'f')},
  };
  for (const Case& c : cases) {
    HttpServer server(c.reply);
    DocumentRequest request = c.request;
    request.url = server.url("/feed.json");
    const auto got = fetch_document(make_http_client(5s), request);
    ASSERT_TRUE(got) << c.name << ": " << shown_error(got.error());
    EXPECT_EQ(got->status, c.status) << c.name;
    EXPECT_EQ(got->body, c.body) << c.name;
    EXPECT_EQ(got->etag, c.etag) << c.name;
    EXPECT_EQ(got->last_modified, c.last_modified) << c.name;
    if (c.retry_after_at_least) {
      ASSERT_TRUE(got->retry_after) << c.name;
      EXPECT_GE(got->retry_after->count(), *c.retry_after_at_least) << c.name;
      EXPECT_LE(got->retry_after->count(), 3600) << c.name;
    } else {
      EXPECT_EQ(got->retry_after ? std::optional(got->retry_after->count()) : std::nullopt, c.retry_after) << c.name;
    }
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    const std::string head = server.requests()[0];
    const bool fit = c.request.if_none_match && c.request.if_none_match->find('\r') == std::string::npos;
    EXPECT_EQ(field_sent(head, "If-None-Match"), fit ? c.request.if_none_match : std::nullopt) << head;
    EXPECT_EQ(field_sent(head, "If-Modified-Since"), fit ? c.request.if_modified_since : std::nullopt) << head;
    EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
  }
}

// What a feed check refuses: a URL or a redirect outside the URL policy, a
// status it cannot use, and a document over the cap, whether announced (the
// refusal comes with the head: the server then stalls, so waiting for the
// body would end in the deadline instead) or counted as it arrives.
TEST(FetchDocument, RefusesWhatTheChecksRefuse) {
  struct Case {
    const char* name;
    std::optional<HttpReply> reply;  // nullopt: no server, the URL is `url`
    std::string url;                 // empty: the server's
    std::string message;             // "{url}" stands for the URL
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a URL outside the policy", std::nullopt, "http://updates.example/feed.json",
       "Refusing the document URL {url}: only https, or plain http to this machine, is fetched", "(no cause)"},
      {"a redirect outside the policy",
       HttpReply{.status_line = "HTTP/1.1 302 Found", .headers = {"Location: http://updates.example/feed.json"}}, "",
       "{url} answered 302 Found",
       "redirect to http://updates.example/feed.json refused: only https, or plain http to this machine, is followed"},
      {"another status", HttpReply{.status_line = "HTTP/1.1 404 Not Found"}, "", "{url} answered 404 Not Found",
       "(no cause)"},
      {"an announced length over the cap",
       HttpReply{.headers = {"Content-Length: 65537"}, .send_head = true, .ending = Ending::stall}, "",
       "The document at {url} is larger than 65536 bytes", "(no cause)"},
      {"a chunked body over the cap", HttpReply{.body = HttpBody::pattern(65537), .framing = Framing::chunked}, "",
       "The document at {url} is larger than 65536 bytes", "(no cause)"},
      {"nothing listens", std::nullopt, "http://127.0.0.1:1/feed.json", "Cannot fetch {url}",
       "the server could not be reached: the connection was refused or found no route"},
  };
  for (const Case& c : cases) {
    std::optional<HttpServer> server;
    if (c.reply) server.emplace(*c.reply);
    const std::string url = server ? server->url("/feed.json") : c.url;
    const auto got = fetch_document(make_http_client(5s), DocumentRequest{.url = url});
    ASSERT_FALSE(got) << c.name;
    std::string message = c.message;
    message.replace(message.find("{url}"), 5, url);
    EXPECT_EQ(got.error().message, message) << c.name;
    EXPECT_EQ(got.error().cause ? got.error().cause->message : "(no cause)", c.cause) << c.name;
  }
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
