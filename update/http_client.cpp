#include "update/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/ascii.h"
#include "platform/os.h"
#include "platform/system_proxy.h"
#include "update/curl_functions.h"

namespace tarvolen {

CurlLibraryResult initialise_curl_library(const CurlLibrary& curl, const std::string& library_name) {
  if (CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail("cannot initialise " + library_name, Error(curl.easy_strerror(code)));
  }
  return std::make_shared<const CurlLibrary>(curl);
}

namespace {

// The build's libcurl, made ready by the first download. Tasks may start
// downloads from several workers at once, and curl_global_init must not race:
// the static's one-time initialisation orders them. The table is never
// freed: a detached worker may still be using it while the process exits.
const CurlLibraryResult& curl_library() {
  static const auto* const curl = new CurlLibraryResult(open_curl_library());
  return *curl;
}

// The variables from which libcurl takes a proxy (on Windows names ignore
// case, so HTTP_PROXY is http_proxy there).
constexpr const char* proxy_variables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"};

std::optional<std::string> set_variable(const char* name) {
  auto value = env_var(name);
  if (value && value->empty()) return std::nullopt;  // libcurl reads an empty one as unset
  return value;
}

// The proxy libcurl takes from the variables for a URL of `scheme`, in its
// order: the scheme's own variable (only the lower-case http_proxy for http),
// then all_proxy.
std::optional<std::string> variable_proxy(std::string_view scheme) {
  if (scheme == "https") {
    if (auto proxy = set_variable("https_proxy")) return proxy;
    if (auto proxy = set_variable("HTTPS_PROXY")) return proxy;
  } else if (scheme == "http") {
    if (auto proxy = set_variable("http_proxy")) return proxy;
  }
  if (auto proxy = set_variable("all_proxy")) return proxy;
  return set_variable("ALL_PROXY");
}

// Where the request goes through a proxy, which one, and whether this
// transport must name it to libcurl.
struct ProxyChoice {
  std::optional<std::string> proxy;  // for naming it in a failure; nullopt: direct
  bool set_by_us = false;            // false: libcurl finds it in the variables
};

// The variables rule, as libcurl reads them (no_proxy included, which
// libcurl applies to a proxy set here too). Only when none names a proxy
// does the user's system setting count: on Windows the Internet Settings,
// elsewhere nothing.
ProxyChoice choose_proxy(const std::string& url) {
  const UrlParts parts = url_parts(url);
  for (const char* name : proxy_variables) {
    if (set_variable(name)) return ProxyChoice{variable_proxy(parts.scheme), false};
  }
  return ProxyChoice{system_proxy_for(url), true};
}

struct EasyDeleter {
  decltype(&curl_easy_cleanup) cleanup;
  void operator()(CURL* easy) const { cleanup(easy); }
};
struct MultiDeleter {
  decltype(&curl_multi_cleanup) cleanup;
  void operator()(CURLM* multi) const { cleanup(multi); }
};

// CURLOPT_BUFFERSIZE: how much libcurl reads from the socket at a time (16
// KiB by default); fewer, larger reads cost less CPU on a fast link. The body
// callback still gets at most CURL_MAX_WRITE_SIZE (16 KiB) per call.
constexpr long receive_buffer_bytes = 512 * 1024;

// The longest single wait of a transfer: a stop request is seen within it.
constexpr int stop_check_ms = 50;

// HTTP's own interim responses: the final head follows them.
bool is_interim_status(long status) { return status == 100 || status == 102 || status == 103; }

// The statuses that send the client to the URL in their Location: the
// request is repeated there (as a GET, which it already is). 300, 304 and
// 305 are not redirects to follow.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// How the transport names itself on every request: the program's name and
// the version `--version` prints.
constexpr const char* user_agent = "tarvolen/" TARVOLEN_VERSION;

// A header's value: without the spaces and tabs around it and the line's end.
std::string_view header_value(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The state one transfer shares with curl's callbacks.
struct Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  HttpReceiver* receiver = nullptr;
  std::stop_token stop;
  bool head_done = false;
  long redirect_status = 0;             // the head was a redirect: nothing of it reaches the receiver
  std::optional<std::string> location;  // the current head's Location, as sent
  bool cancelled = false;
  std::optional<Error> refusal;
};

// Called once per header line, for every head (interim ones and trailers
// included). The blank line ends a head: that is where the final head is
// taken, so a refusal (status, announced length) comes before any body byte.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.head_done) return length;  // trailers carry no body data
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) transfer.location.reset();  // a head starts
  if (line.size() > 9 && equal_ignoring_ascii_case(line.substr(0, 9), "location:")) {
    transfer.location = std::string(header_value(line.substr(9)));
  }
  if (line != "\r\n" && line != "\n") return length;

  long status = 0;
  transfer.curl->easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (is_interim_status(status)) return length;
  if (is_redirect_status(status)) {
    // The hop ends here, before its body: where it points is resolved
    // against this hop's URL once the transfer is done (get_once).
    transfer.redirect_status = status;
    return 0;
  }
  transfer.head_done = true;

  HttpHead head{status, std::nullopt};
  curl_off_t announced = -1;
  if (transfer.curl->easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced >= 0) {
    head.content_length = static_cast<std::uint64_t>(announced);
  }
  auto accepted = transfer.receiver->on_head(head);
  if (!accepted) {
    transfer.refusal = std::move(accepted.error());
    return 0;  // any count but `length` ends the transfer
  }
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.stop.stop_requested()) {
    transfer.cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (length == 0) return 0;
  auto accepted =
      transfer.receiver->on_body(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
  if (!accepted) {
    transfer.refusal = std::move(accepted.error());
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

std::unexpected<HttpFailure> failure(HttpFault fault, Error error) {
  return std::unexpected(HttpFailure{fault, std::move(error), 0});
}

Error curl_error(const CurlLibrary& curl, CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return Error(detail);
  return Error(curl.easy_strerror(code));
}

Error multi_error(const CurlLibrary& curl, CURLMcode code) { return Error(curl.multi_strerror(code)); }

// A transfer that failed: curl's own description, under one that names the
// proxy and its answer when a proxy refused the tunnel (407, 403, 502 ...),
// so the owner of the download sees where it was stopped.
Error transfer_error(const CurlLibrary& curl, CURL* easy, CURLcode code, const char* detail,
                     const std::optional<std::string>& proxy) {
  Error error = curl_error(curl, code, detail);
  long connect_status = 0;
  if (curl.easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status) != CURLE_OK || connect_status < 300) {
    return error;
  }
  return Error(fmt::format("proxy {} refused the connection: {}", proxy ? shown_url(*proxy) : "(unnamed)",
                           http_status_text(connect_status)),
               std::move(error));
}

// Sets the transfer's options; false when libcurl refused one (`detail`
// may then say why). Only what this transfer needs on top of the library's
// defaults: the callbacks, what is left of the deadline, http and https
// only, no signals (DNS timeouts would otherwise use SIGALRM, which is
// unsafe with threads), the User-Agent, the system's proxy and revocation as
// best effort (and a test's CA file).
bool configure(Transfer& transfer, const HttpClient& client, const std::string& url, const ProxyChoice& proxy,
               std::optional<std::chrono::milliseconds> time_left, char* detail) {
  const CurlLibrary& curl = *transfer.curl;
  CURL* h = transfer.easy;
  bool set = curl.easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  set = set && curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // The one header added to the library's defaults (no Accept-Encoding:
  // the digest is over the bytes as served).
  set = set && curl.easy_setopt(h, CURLOPT_USERAGENT, user_agent) == CURLE_OK;
  // Redirects are followed here, one hop at a time (http_get), so that each
  // target passes the URL policy first: libcurl itself follows none.
  set = set && curl.easy_setopt(h, CURLOPT_ERRORBUFFER, detail) == CURLE_OK;
  set = set && curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line) == CURLE_OK;
  set = set && curl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  set = set && curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_data) == CURLE_OK;
  set = set && curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  // A proxy's CONNECT reply is not the response head.
  set = set && curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  // The user's system proxy, where no variable names one (libcurl reads
  // those itself).
  if (proxy.set_by_us && proxy.proxy) {
    set = set && curl.easy_setopt(h, CURLOPT_PROXY, proxy.proxy->c_str()) == CURLE_OK;
  }
  // Revocation as best effort: Schannel (the Windows build's TLS) otherwise
  // fails the handshake whenever a certificate's revocation server cannot be
  // reached, as behind TLS-inspecting proxies; a certificate known to be
  // revoked is still refused. The update's Ed25519 signature is the trust
  // anchor either way. Other TLS backends ignore this bit.
  set = set && curl.easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) == CURLE_OK;
  // Fewer reads and callbacks per byte than the 16 KiB default: the client's
  // CPU time per download is the bench's "CPU of the call" row.
  set = set && curl.easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer_bytes) == CURLE_OK;
  if (time_left) {
    // `long` is 32 bits on Windows: clamp rather than wrap (about 24 days).
    const auto ms = std::clamp<std::int64_t>(time_left->count(), 1, std::numeric_limits<long>::max());
    set = set && curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms)) == CURLE_OK;
  }
  // Only tests name a CA file (their own throwaway CA); the product keeps
  // the system's store.
  if (client.ca_file) set = set && curl.easy_setopt(h, CURLOPT_CAINFO, client.ca_file->c_str()) == CURLE_OK;
  return set;
}

// How the transfer loop ended: curl's result for the transfer, if it
// finished, or the multi interface's own failure.
struct TransferEnd {
  std::optional<CURLcode> result;
  std::optional<CURLMcode> multi_failure;
};

// Drives the transfer until it ends, fails, or is stopped (transfer.cancelled).
// The stop is looked at between polls of at most stop_check_ms, rather than
// through a std::stop_callback that wakes the poll: such a callback's
// deregistration, racing the stop request, was seen to hang the waiting
// thread under wine (libstdc++'s stop_token on mingw-w64), and a hung
// download task would hold up the program's exit.
TransferEnd run(Transfer& transfer, CURLM* multi) {
  const CurlLibrary& curl = *transfer.curl;
  TransferEnd end;
  for (;;) {
    if (transfer.stop.stop_requested()) {
      transfer.cancelled = true;
      break;
    }
    int running = 0;
    if (CURLMcode code = curl.multi_perform(multi, &running); code != CURLM_OK) {
      end.multi_failure = code;
      break;
    }
    if (running == 0) break;
    // The poll also ends on socket activity and at curl's own next timer
    // (the deadline included).
    if (CURLMcode code = curl.multi_poll(multi, nullptr, 0, stop_check_ms, nullptr); code != CURLM_OK) {
      end.multi_failure = code;
      break;
    }
  }
  int queued = 0;
  while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy) end.result = message->data.result;
  }
  return end;
}

// The transfer's outcome as the receiver and the caller see it: a stop, the
// receiver's own refusal, or where (before or after the head) it failed.
std::expected<void, HttpFailure> classify(Transfer& transfer, const TransferEnd& end, const char* detail,
                                          const ProxyChoice& proxy) {
  const CurlLibrary& curl = *transfer.curl;
  if (transfer.cancelled) return failure(HttpFault::cancelled, Error("the transfer was stopped"));
  if (transfer.refusal) return failure(HttpFault::refused, std::move(*transfer.refusal));
  if (transfer.redirect_status != 0) return {};
  const HttpFault stage = transfer.head_done ? HttpFault::body : HttpFault::no_head;
  if (end.multi_failure) return failure(stage, multi_error(curl, *end.multi_failure));
  if (!end.result) return failure(stage, Error("the transfer ended without a result"));
  if (*end.result != CURLE_OK)
    return failure(stage, transfer_error(curl, transfer.easy, *end.result, detail, proxy.proxy));
  if (!transfer.head_done) return failure(HttpFault::no_head, Error("no response head arrived"));
  return {};
}

}  // namespace

namespace {

// Where a URL's user information lies: from the authority's start (after
// "://", or the start when there is none) to its last '@' (a password may
// hold '@'), the authority ending at the first '/', '?' or '#'.
struct UserInformation {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the '@'; equal to begin: none
};

UserInformation user_information(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return {authority, authority};
  return {authority, authority + at + 1};
}

}  // namespace

std::string shown_url(std::string_view url) {
  const UserInformation user = user_information(url);
  if (user.begin == user.end) return shown_text(url);
  return shown_text(std::string(url.substr(0, user.begin)) + std::string(url.substr(user.end)));
}

std::expected<void, HttpFailure> http_get(const HttpClient& client, const std::string& url, HttpReceiver& receiver,
                                          std::stop_token stop) {
  return http_get(curl_library(), client, url, receiver, std::move(stop));
}

namespace {

// One hop's end: the final response went to the receiver (nullopt), or the
// server redirected, to `target` when libcurl could resolve its Location.
struct Redirect {
  long status;
  std::optional<std::string> location;  // as the server sent it
  std::optional<std::string> target;    // resolved against the hop's URL
};

// `location` (absolute or relative) resolved against `base` by libcurl's URL
// parser, as libcurl would follow it; nullopt when it is no URL.
std::optional<std::string> resolve_url(const CurlLibrary& curl, const std::string& base, const std::string& location) {
  struct UrlDeleter {
    decltype(&curl_url_cleanup) cleanup;
    void operator()(CURLU* url) const { cleanup(url); }
  };
  std::unique_ptr<CURLU, UrlDeleter> handle(curl.url(), UrlDeleter{curl.url_cleanup});
  // Any scheme parses: which ones are followed is the URL policy's to say,
  // whatever protocols this libcurl was built with.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (!handle || curl.url_set(handle.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK ||
      curl.url_set(handle.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  char* resolved = nullptr;
  if (curl.url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  curl.free(resolved);
  return text;
}

using HopResult = std::expected<std::optional<Redirect>, HttpFailure>;

// One GET of `url`, with at most `time_left` for all of it.
HopResult get_once(const CurlLibrary& curl, CURLM* multi, const HttpClient& client, const std::string& url,
                   std::optional<std::chrono::milliseconds> time_left, HttpReceiver& receiver,
                   const std::stop_token& stop) {
  // Declared before the handle, which refers to both until it is freed.
  Transfer transfer;
  std::array<char, CURL_ERROR_SIZE> detail{};
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{curl.easy_cleanup});
  if (!easy) return failure(HttpFault::no_head, Error("cannot create an HTTP transfer"));
  transfer.curl = &curl;
  transfer.easy = easy.get();
  transfer.receiver = &receiver;
  transfer.stop = stop;

  // Chosen for each hop: a redirect may lead to a host the proxy rules
  // treat otherwise.
  const ProxyChoice proxy = choose_proxy(url);
  if (!configure(transfer, client, url, proxy, time_left, detail.data())) {
    return failure(HttpFault::no_head,
                   detail[0] != '\0' ? Error(detail.data()) : Error("cannot configure the HTTP transfer"));
  }
  if (CURLMcode added = curl.multi_add_handle(multi, easy.get()); added != CURLM_OK) {
    return failure(HttpFault::no_head, multi_error(curl, added));
  }
  const TransferEnd end = run(transfer, multi);
  curl.multi_remove_handle(multi, easy.get());
  if (auto classified = classify(transfer, end, detail.data(), proxy); !classified) {
    return std::unexpected(std::move(classified.error()));
  }
  if (transfer.redirect_status == 0) return std::nullopt;
  Redirect redirect{transfer.redirect_status, transfer.location, std::nullopt};
  if (transfer.location) redirect.target = resolve_url(curl, url, *transfer.location);
  return redirect;
}

// Why a redirect to `target` is not followed, or nullopt when it may be:
// the download URL policy (https; plain http to this machine only while
// every URL so far was plain http, so never from https back to http), and
// no user information, which a server has no business handing out.
std::optional<std::string> redirect_refusal(std::string_view target, bool plain_http_so_far) {
  const UserInformation user = user_information(target);
  if (user.begin != user.end) return "the target holds user information";
  if (target.starts_with("https://")) return std::nullopt;
  if (plain_http_so_far && is_allowed_download_url(target)) return std::nullopt;
  if (plain_http_so_far) return "only https, or plain http to this machine, is followed";
  return "only https is followed from an https URL";
}

}  // namespace

std::expected<void, HttpFailure> http_get(const CurlLibraryResult& opened, const HttpClient& client,
                                          const std::string& url, HttpReceiver& receiver, std::stop_token stop) {
  if (!opened) return failure(HttpFault::no_head, opened.error());
  const CurlLibrary& curl = **opened;
  // One multi handle for the whole chain: its connection pool lets a hop to
  // the same server reuse the connection.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init(), MultiDeleter{curl.multi_cleanup});
  if (!multi) return failure(HttpFault::no_head, Error("cannot create an HTTP transfer"));

  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline =
      client.total_deadline ? std::optional(Clock::now() + *client.total_deadline) : std::nullopt;
  std::string hop_url = url;
  bool plain_http_so_far = !hop_url.starts_with("https://");
  for (unsigned redirects = 0;; ++redirects) {
    std::optional<std::chrono::milliseconds> time_left;
    if (deadline) {
      time_left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (time_left->count() <= 0) {
        return failure(HttpFault::no_head, Error("the deadline passed while following redirects"));
      }
    }
    auto hop = get_once(curl, multi.get(), client, hop_url, time_left, receiver, stop);
    if (!hop) return std::unexpected(std::move(hop.error()));
    if (!*hop) return {};
    const Redirect& redirect = **hop;
    const auto refused = [&redirect](std::string why) {
      return std::unexpected(HttpFailure{HttpFault::redirect, Error(std::move(why)), redirect.status});
    };
    if (!redirect.location) return refused("the redirect names no Location to follow");
    if (!redirect.target) {
      return refused(fmt::format("the redirect's Location {} is no URL", shown_url(*redirect.location)));
    }
    if (redirects == max_redirects) return refused(fmt::format("more than {} redirects", max_redirects));
    if (auto why = redirect_refusal(*redirect.target, plain_http_so_far)) {
      return refused(fmt::format("redirect to {} refused: {}", shown_url(*redirect.target), *why));
    }
    plain_http_so_far = plain_http_so_far && !redirect.target->starts_with("https://");
    hop_url = *redirect.target;
  }
}

// The IANA HTTP Status Code Registry's descriptions, as RFC 9110 names them
// (413 "Content Too Large", 422 "Unprocessable Content"). Codes the registry
// marks "(Unused)" (306, 418) and unassigned codes have no phrase.
namespace {
struct ReasonPhrase {
  long status;
  const char* phrase;
};
constexpr ReasonPhrase reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
}  // namespace

std::string http_status_text(long status) {
  for (const ReasonPhrase& entry : reason_phrases) {
    if (entry.status == status) return fmt::format("{} {}", status, entry.phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace tarvolen
