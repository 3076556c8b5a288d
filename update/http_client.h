// The update component's HTTP transport: one GET through libcurl's multi
// interface, so that a stop request wakes a waiting transfer at once.
//
// Internal to the update component (download.cpp and its tests), apart
// from HttpClient, which a program hands an Updater to change the client's
// settings, and fetch_document, which the update agent uses for its feed;
// the public contract of updates is update.h.
//
// Transport failures carry a cause that says what happened in words (the
// name not resolved, the connection refused or reset, the certificate not
// trusted, the proxy's refusal, the deadline ...), with libcurl's own text
// beneath it, credentials left out.
//
// Tests: tests/update/http_client_test.cpp and http_client_proxy_test.cpp;
// besides them, certificate verification in download_tls_posix_test.cpp,
// the causes of transport faults in download_test.cpp, a real server's redirects in nginx_posix_test.cpp, a library
// that cannot be used in curl_library_dynamic_test.cpp, and the URL rules in update/url.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tarvolen {

// Settings of the HTTPS client used for every download: the library's
// defaults (certificate verification on) plus a total deadline per request.
struct HttpClient {
  std::optional<std::chrono::milliseconds> total_deadline;  // nullopt: none
  // Tests only: a CA file to trust in place of the system's store, for a
  // server with a throwaway certificate. The product never sets it.
  std::optional<std::string> ca_file;
};

// The product's client: a 120-second deadline, or the defaults when a
// deadline cannot be set.
HttpClient make_http_client(std::chrono::milliseconds total_deadline = std::chrono::seconds(120));

// The final response head: interim 1xx heads that HTTP defines (100, 102,
// 103) are skipped; any other status, an unassigned 1xx code included, is
// the final one.
struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // the announced exact length, if any
  // The final head's fields, names in lower case, values without the white
  // space around them, in the order sent.
  std::vector<std::pair<std::string, std::string>> fields{};

  // The value of the first field named `name` (lower case), if any.
  std::optional<std::string> field(std::string_view name) const;
};

// Receives the response. Either callback may refuse with an error, which
// ends the transfer at once and comes back unchanged (`refused`).
struct HttpReceiver {
  std::function<Result<void>(const HttpHead&)> on_head;
  std::function<Result<void>(std::span<const std::uint8_t>)> on_body;  // one data chunk; trailers never arrive here

  // How far the transfer came, set by http_get, so that the caller can say
  // what failed: before the answer or during its body.
  bool head_arrived = false;     // on_head was given the final head
  bool refused = false;          // a callback refused: the failure is its error
  long unfollowed_redirect = 0;  // the answer was a redirect that is not followed: its status
};

// The most redirects one request follows.
inline constexpr unsigned max_redirects = 10;

// Sends one GET for `url` with the client's settings: the library's defaults
// (certificate verification) plus the total deadline, and a User-Agent
// "tarvolen/<version>" (the version `--version` prints) as the only added
// header (the overload below adds the caller's). Only http and https URLs are used. Returns when the body has
// ended, the transfer failed, or `stop` was requested (which wakes every
// wait at once; the failure is cancelled). A failure of the transport is
// unavailable, deadline_exceeded when the deadline ran out, invalid_argument
// for a URL that cannot be used.
//
// Redirects (301, 302, 303, 307, 308) are followed as a careful client
// does, up to max_redirects: each target must pass the download URL policy
// (is_allowed_download_url) as the first URL did, with plain http only while
// every URL so far was plain http (never from https to http), and must hold
// no user information. The deadline covers the whole chain, and each hop's
// proxy is chosen for its own URL. A redirect that is not followed (no
// Location, a refused target, one past the last hop) fails with its status
// in the receiver's unfollowed_redirect and an error naming the target
// (without user information) or the hop count: failed_precondition when the
// target fails the URL policy, unavailable otherwise. The receiver sees only
// the final head.
//
// Two settings depart from the library's defaults, for networks where
// updates must pass a proxy:
// - Proxy: the proxy variables as libcurl reads them (https_proxy,
//   HTTPS_PROXY, http_proxy, all_proxy, no_proxy/NO_PROXY). When none names
//   a proxy, the user's system setting (platform/system_proxy.h: Windows'
//   Internet Settings; nothing on POSIX), read before the transfer starts:
//   a stop request does not cut short the discovery's bounded wait
//   (system_proxy_step_timeout_ms per step). A proxy that refuses the tunnel
//   fails the request before the answer with an error naming the proxy
//   and its status ("proxy http://host:port refused the connection: 407
//   Proxy Authentication Required"), curl's text beneath it.
// - TLS revocation as best effort (CURLSSLOPT_REVOKE_BEST_EFFORT): only
//   Schannel, Windows' TLS, reads it; an unreachable revocation server no
//   longer fails the handshake, a revoked certificate still does.
//
// The first call makes the build's libcurl ready (curl_functions.h): on
// Linux it opens the system's library (TARVOLEN_CURL_LIBRARY), so that
// start-up does not map it and the thirty or so libraries it needs; on
// Windows libcurl is linked in. A library that cannot be opened, or that
// lacks a function, fails the request before the answer with an error
// naming it.
[[nodiscard]] Result<void> http_get(const HttpClient& client, const std::string& url, HttpReceiver& receiver,
                                    std::stop_token stop);

// The same with `request_fields` ("Name: value" lines, each free of control
// characters) sent on every hop besides the User-Agent.
[[nodiscard]] Result<void> http_get(const HttpClient& client, const std::string& url, HttpReceiver& receiver,
                                    std::stop_token stop, const std::vector<std::string>& request_fields);

// The opened libcurl and the functions the transport calls
// (curl_functions.h).
struct CurlLibrary;

// http_get through `curl`, or failing with its error when it could not be
// opened: with open_curl_library(name), tests name another library.
[[nodiscard]] Result<void> http_get(const Result<std::shared_ptr<const CurlLibrary>>& curl, const HttpClient& client,
                                    const std::string& url, HttpReceiver& receiver, std::stop_token stop,
                                    const std::vector<std::string>& request_fields = {});

// ---- Small documents (the feed) ---------------------------------------------

// A small document, fetched conditionally: what the last answer gave goes
// back as If-None-Match / If-Modified-Since, so that nothing new costs a
// 304 of a few hundred bytes.
struct DocumentRequest {
  std::string url{};                               // must pass is_allowed_download_url, as must every redirect
  std::optional<std::string> if_none_match{};      // sent as If-None-Match when set
  std::optional<std::string> if_modified_since{};  // sent as If-Modified-Since when set
  std::size_t max_bytes = 65536;                   // reading stops past this (announced or counted)
};

struct FetchedDocument {
  long status = 0;  // 200 (body set), 304; 429/503 come back too
  std::string body;
  std::optional<std::string> etag, last_modified;
  std::optional<std::chrono::seconds> retry_after;  // Retry-After, delta-seconds or HTTP-date, from now
};

// One GET of `request.url` with the client's settings (the deadline, the
// proxy, the redirects of http_get, each hop under the URL policy). The
// answers 200, 304, 429 and 503 come back with the final head's ETag,
// Last-Modified and Retry-After (an HTTP-date is counted from now; one in
// the past is 0 s); the body is kept for 200 only. A conditional value
// holding a control character is not sent (the request is then plain).
// Fails naming the URL (without user information) and why:
//   "Refusing the document URL <url>: only https, or plain http to this
//    machine, is fetched",
//   "Cannot fetch <url>" (the transport's cause beneath),
//   "Cannot read <url>" (the body's transport failure beneath),
//   "<url> answered <status>" (another status, or a redirect not followed:
//    why beneath),
//   "The document at <url> is larger than <max_bytes> bytes" (announced, or
//    counted: reading stops there),
//   "The fetch of <url> was cancelled" (a stop request).
[[nodiscard]] Result<FetchedDocument> fetch_document(const HttpClient& client, const DocumentRequest& request,
                                                     std::stop_token stop = {});

// "404 Not Found": the code and its reason phrase from the IANA HTTP Status
// Code Registry, or "599 <unknown status code>" for a code without one.
std::string http_status_text(long status);

}  // namespace tarvolen
