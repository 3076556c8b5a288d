#include "update/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/os.h"
#include "platform/runtime.h"
#include "platform/system_proxy.h"
#include "update/curl_functions.h"
#include "update/url.h"

namespace tarvolen {

HttpClient make_http_client(std::chrono::milliseconds total_deadline) {
  // A positive deadline is always representable; a zero or negative one
  // cannot be set, and the client keeps the library's defaults.
  if (total_deadline.count() <= 0) return HttpClient{};
  HttpClient client;
  client.total_deadline = total_deadline;
  return client;
}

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
constexpr int stop_check_ms = static_cast<int>(stop_poll_interval.count());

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
  std::vector<std::pair<std::string, std::string>> fields;  // the current head's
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
  if (line.starts_with("HTTP/")) {  // a head starts
    transfer.location.reset();
    transfer.fields.clear();
    return length;
  }
  if (line.size() > 9 && equal_ignoring_ascii_case(line.substr(0, 9), "location:")) {
    transfer.location = std::string(header_value(line.substr(9)));
  }
  if (line != "\r\n" && line != "\n") {
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      transfer.fields.emplace_back(ascii_lower(line.substr(0, colon)),
                                   std::string(header_value(line.substr(colon + 1))));
    }
    return length;
  }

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
  transfer.receiver->head_arrived = true;

  HttpHead head{status, std::nullopt, std::move(transfer.fields)};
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

Error curl_error(const CurlLibrary& curl, CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return Error(detail);
  return Error(curl.easy_strerror(code));
}

Error multi_error(const CurlLibrary& curl, CURLMcode code) { return Error(curl.multi_strerror(code)); }

// `text` with the user information of `proxy` (a proxy variable's value,
// which may have no scheme for without_url_credentials to find) left out
// too: libcurl quotes a proxy setting it cannot use.
std::string without_credentials(std::string_view text, const std::optional<std::string>& proxy) {
  std::string scrubbed = without_url_credentials(text);
  if (!proxy) return scrubbed;
  const UserInformation where = user_information(*proxy);
  // A lone '@' names no one; removing it would only mangle the text.
  if (where.end - where.begin < 2) return scrubbed;
  const std::string user = proxy->substr(where.begin, where.end - where.begin);
  for (std::size_t found = scrubbed.find(user); found != std::string::npos; found = scrubbed.find(user, found)) {
    scrubbed.erase(found, user.size());
  }
  return scrubbed;
}

// "120 s", or "500 ms" for a deadline that is no whole number of seconds.
std::string deadline_text(std::chrono::milliseconds deadline) {
  if (deadline.count() % 1000 == 0) return fmt::format("{} s", deadline.count() / 1000);
  return fmt::format("{} ms", deadline.count());
}

// What a failed transfer's result means, in words the user can act on;
// empty where curl's own text says it best.
std::string transport_cause(CURLcode code, bool after_head, bool through_proxy,
                            std::optional<std::chrono::milliseconds> deadline) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the server's name could not be resolved: check the URL's host name and this machine's name service";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy's name could not be resolved: check the proxy setting";
    case CURLE_COULDNT_CONNECT:
      return through_proxy ? "the proxy could not be reached: the connection was refused or found no route"
                           : "the server could not be reached: the connection was refused or found no route";
    case CURLE_OPERATION_TIMEDOUT: {
      const std::string limit = deadline ? " (" + deadline_text(*deadline) + ")" : "";
      return after_head ? "the download did not end within its deadline" + limit
                        : "no answer came within the deadline" + limit;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate is not trusted: no authority this system trusts vouches for it, or it "
             "names another server";
    case CURLE_SSL_CACERT_BADFILE:
      return "the trusted certificates could not be read";
    case CURLE_SSL_CONNECT_ERROR:
      return "the secure connection (TLS) could not be set up";
    case CURLE_RECV_ERROR:
      return after_head ? "the connection was reset or broke while the body arrived"
                        : "the connection was reset or broke before an answer arrived";
    case CURLE_SEND_ERROR:
      return "the connection was reset or broke while the request was sent";
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without answering";
    case CURLE_PARTIAL_FILE:
      return "the server closed the connection before the whole body arrived";
    case CURLE_WEIRD_SERVER_REPLY:
      return "the server's answer is not HTTP";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "the URL cannot be used";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "the HTTP/2 connection failed";
    case CURLE_PROXY:
      return "the proxy refused or failed the connection";
    default:
      return {};
  }
}

// The kind of failure a transfer's result is.
ErrorCode transport_code(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::deadline_exceeded;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ErrorCode::invalid_argument;
    default:
      return ErrorCode::unavailable;
  }
}

// A transfer that failed: what happened, in words, with curl's own
// description beneath (credentials left out); when a proxy refused the
// tunnel (407, 403, 502 ...), the proxy and its answer instead, so the
// owner of the download sees where it was stopped.
Error transfer_error(const CurlLibrary& curl, CURL* easy, CURLcode code, const char* detail, bool after_head,
                     const std::optional<std::string>& proxy, std::optional<std::chrono::milliseconds> deadline) {
  Error error(transport_code(code), without_credentials(curl_error(curl, code, detail).message, proxy));
  long connect_status = 0;
  if (curl.easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status) == CURLE_OK && connect_status >= 300) {
    return Error(fmt::format("proxy {} refused the connection: {}", proxy ? shown_url(*proxy) : "(unnamed)",
                             http_status_text(connect_status)),
                 std::move(error));
  }
  std::string cause = transport_cause(code, after_head, proxy.has_value(), deadline);
  if (cause.empty()) return error;
  return Error(std::move(cause), std::move(error));
}

// Sets the transfer's options; false when libcurl refused one (`detail`
// may then say why). Only what this transfer needs on top of the library's
// defaults: the callbacks, what is left of the deadline, http and https
// only, no signals (DNS timeouts would otherwise use SIGALRM, which is
// unsafe with threads), the User-Agent, the system's proxy and revocation as
// best effort (and a test's CA file).
bool configure(Transfer& transfer, const HttpClient& client, const std::string& url, const ProxyChoice& proxy,
               std::optional<std::chrono::milliseconds> time_left, curl_slist* request_fields, char* detail) {
  const CurlLibrary& curl = *transfer.curl;
  CURL* h = transfer.easy;
  bool set = curl.easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  set = set && curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // The one header added to the library's defaults (no Accept-Encoding:
  // the digest is over the bytes as served).
  set = set && curl.easy_setopt(h, CURLOPT_USERAGENT, user_agent) == CURLE_OK;
  if (request_fields != nullptr) set = set && curl.easy_setopt(h, CURLOPT_HTTPHEADER, request_fields) == CURLE_OK;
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
Result<void> classify(Transfer& transfer, const TransferEnd& end, const char* detail, const ProxyChoice& proxy,
                      std::optional<std::chrono::milliseconds> deadline) {
  const CurlLibrary& curl = *transfer.curl;
  if (transfer.cancelled) return fail(ErrorCode::cancelled, "the transfer was stopped");
  if (transfer.refusal) {
    transfer.receiver->refused = true;
    return fail(std::move(*transfer.refusal));
  }
  if (transfer.redirect_status != 0) return {};
  if (end.multi_failure) return fail(multi_error(curl, *end.multi_failure));
  if (!end.result) return fail(ErrorCode::unavailable, "the transfer ended without a result");
  if (*end.result != CURLE_OK) {
    return fail(transfer_error(curl, transfer.easy, *end.result, detail, transfer.head_done, proxy.proxy, deadline));
  }
  if (!transfer.head_done) return fail(ErrorCode::unavailable, "no response head arrived");
  return {};
}

}  // namespace

std::optional<std::string> HttpHead::field(std::string_view name) const {
  for (const auto& [field_name, value] : fields) {
    if (field_name == name) return value;
  }
  return std::nullopt;
}

Result<void> http_get(const HttpClient& client, const std::string& url, HttpReceiver& receiver, std::stop_token stop) {
  return http_get(curl_library(), client, url, receiver, std::move(stop));
}

Result<void> http_get(const HttpClient& client, const std::string& url, HttpReceiver& receiver, std::stop_token stop,
                      const std::vector<std::string>& request_fields) {
  return http_get(curl_library(), client, url, receiver, std::move(stop), request_fields);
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

using HopResult = Result<std::optional<Redirect>>;

// One GET of `url`, with at most `time_left` for all of it.
HopResult get_once(const CurlLibrary& curl, CURLM* multi, const HttpClient& client, const std::string& url,
                   std::optional<std::chrono::milliseconds> time_left, curl_slist* request_fields,
                   HttpReceiver& receiver, const std::stop_token& stop) {
  // Declared before the handle, which refers to both until it is freed.
  Transfer transfer;
  std::array<char, CURL_ERROR_SIZE> detail{};
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{curl.easy_cleanup});
  if (!easy) return fail("cannot create an HTTP transfer");
  transfer.curl = &curl;
  transfer.easy = easy.get();
  transfer.receiver = &receiver;
  transfer.stop = stop;

  // Chosen for each hop: a redirect may lead to a host the proxy rules
  // treat otherwise.
  const ProxyChoice proxy = choose_proxy(url);
  if (!configure(transfer, client, url, proxy, time_left, request_fields, detail.data())) {
    return fail(detail[0] != '\0' ? Error(detail.data()) : Error("cannot configure the HTTP transfer"));
  }
  if (CURLMcode added = curl.multi_add_handle(multi, easy.get()); added != CURLM_OK) {
    return fail(multi_error(curl, added));
  }
  const TransferEnd end = run(transfer, multi);
  curl.multi_remove_handle(multi, easy.get());
  if (auto classified = classify(transfer, end, detail.data(), proxy, client.total_deadline); !classified) {
    return std::unexpected(std::move(classified.error()));
  }
  if (transfer.redirect_status == 0) return std::nullopt;
  Redirect redirect{transfer.redirect_status, transfer.location, std::nullopt};
  if (transfer.location) redirect.target = resolve_url(curl, url, *transfer.location);
  return redirect;
}

// Whether a redirect to `target` may be followed; when not, fails
// (failed_precondition) saying why: the download URL policy (https; plain http to this machine only while
// every URL so far was plain http, so never from https back to http), and
// no user information, which a server has no business handing out.
Result<void> check_redirect_target(std::string_view target, bool plain_http_so_far) {
  const auto refused = [](std::string why) { return fail(ErrorCode::failed_precondition, std::move(why)); };
  const UserInformation user = user_information(target);
  if (user.begin != user.end) return refused("the target holds user information");
  if (target.starts_with("https://")) return {};
  if (plain_http_so_far && is_allowed_download_url(target)) return {};
  if (plain_http_so_far) return refused("only https, or plain http to this machine, is followed");
  return refused("only https is followed from an https URL");
}

}  // namespace

Result<void> http_get(const CurlLibraryResult& opened, const HttpClient& client, const std::string& url,
                      HttpReceiver& receiver, std::stop_token stop, const std::vector<std::string>& request_fields) {
  receiver.head_arrived = false;
  receiver.refused = false;
  receiver.unfollowed_redirect = 0;
  if (!opened) return fail(opened.error());
  const CurlLibrary& curl = **opened;
  struct SlistDeleter {
    decltype(&curl_slist_free_all) free_all;
    void operator()(curl_slist* list) const { free_all(list); }
  };
  std::unique_ptr<curl_slist, SlistDeleter> fields(nullptr, SlistDeleter{curl.slist_free_all});
  for (const std::string& field : request_fields) {
    curl_slist* longer = curl.slist_append(fields.get(), field.c_str());
    if (longer == nullptr) return fail("cannot add a field to the HTTP request");
    (void)fields.release();
    fields.reset(longer);
  }
  // One multi handle for the whole chain, so its connection pool outlives
  // each hop's easy handle. A hop to the same server reuses a connection
  // only over HTTP/2: a hop ends at its redirect head, before its body
  // (on_header_line), which resets an HTTP/2 stream but closes an HTTP/1.1
  // connection.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init(), MultiDeleter{curl.multi_cleanup});
  if (!multi) return fail("cannot create an HTTP transfer");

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
        return fail(ErrorCode::deadline_exceeded, "the deadline passed while following redirects");
      }
    }
    auto hop = get_once(curl, multi.get(), client, hop_url, time_left, fields.get(), receiver, stop);
    if (!hop) return std::unexpected(std::move(hop.error()));
    if (!*hop) return {};
    const Redirect& redirect = **hop;
    const auto refused = [&](std::string why, ErrorCode code = ErrorCode::unavailable) {
      receiver.unfollowed_redirect = redirect.status;
      return fail(code, std::move(why));
    };
    if (!redirect.location) return refused("the redirect names no Location to follow");
    if (!redirect.target) {
      return refused(fmt::format("the redirect's Location {} is no URL", shown_url(*redirect.location)));
    }
    if (redirects == max_redirects) return refused(fmt::format("more than {} redirects", max_redirects));
    if (auto allowed = check_redirect_target(*redirect.target, plain_http_so_far); !allowed) {
      return refused(fmt::format("redirect to {} refused: {}", shown_url(*redirect.target), allowed.error().message),
                     ErrorCode::failed_precondition);
    }
    plain_http_so_far = plain_http_so_far && !redirect.target->starts_with("https://");
    hop_url = *redirect.target;
  }
}

namespace {

// A value from a stored answer, fit to be sent back in a request field:
// not empty, and no control character that could end the field early.
bool fit_for_a_field(std::string_view value) {
  return !value.empty() && std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Retry-After: delta-seconds, or an HTTP-date counted from `now` (in the
// past: 0 s). nullopt for anything else, which HTTP says to ignore.
std::optional<std::chrono::seconds> retry_after(const CurlLibrary& curl, const std::string& value,
                                                std::chrono::system_clock::time_point now) {
  if (value.empty()) return std::nullopt;
  if (std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  // libcurl's date parser reads the three forms HTTP allows (and a few
  // more); -1 is its "no date".
  const time_t date = curl.getdate(value.c_str(), nullptr);
  if (date == -1) return std::nullopt;
  const auto from_now = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::from_time_t(date) - now);
  return std::max(from_now, std::chrono::seconds(0));
}

bool is_document_answer(long status) { return status == 200 || status == 304 || status == 429 || status == 503; }

}  // namespace

Result<FetchedDocument> fetch_document(const HttpClient& client, const DocumentRequest& request, std::stop_token stop) {
  const std::string shown = shown_url(request.url);
  if (!is_allowed_download_url(request.url)) {
    return fail(
        fmt::format("Refusing the document URL {}: only https, or plain http to this machine, is fetched", shown));
  }
  const CurlLibraryResult& opened = curl_library();
  if (!opened) return fail(fmt::format("Cannot fetch {}", shown), opened.error());

  std::vector<std::string> fields;
  if (request.if_none_match && fit_for_a_field(*request.if_none_match)) {
    fields.push_back("If-None-Match: " + *request.if_none_match);
  }
  if (request.if_modified_since && fit_for_a_field(*request.if_modified_since)) {
    fields.push_back("If-Modified-Since: " + *request.if_modified_since);
  }

  FetchedDocument document;
  bool answered = false;  // a head to keep arrived; a body other than 200's is not read
  const auto too_large = [&] {
    return fail(ErrorCode::failed_precondition,
                fmt::format("The document at {} is larger than {} bytes", shown, request.max_bytes));
  };
  HttpReceiver receiver{
      [&](const HttpHead& head) -> Result<void> {
        if (!is_document_answer(head.status))
          return fail(ErrorCode::unavailable, fmt::format("{} answered {}", shown, http_status_text(head.status)));
        if (head.status == 200 && head.content_length && *head.content_length > request.max_bytes) return too_large();
        document.status = head.status;
        document.etag = head.field("etag");
        document.last_modified = head.field("last-modified");
        if (auto value = head.field("retry-after")) {
          document.retry_after = retry_after(**opened, *value, std::chrono::system_clock::now());
        }
        answered = true;
        return {};
      },
      [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        // Only 200's body is the document: any other ends the transfer here.
        if (document.status != 200) return fail("the answer's body is not read");
        if (document.body.size() + chunk.size() > request.max_bytes) return too_large();
        document.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      },
  };
  auto done = http_get(opened, client, request.url, receiver, std::move(stop), fields);
  if (done) return document;
  Error& failure = done.error();
  if (receiver.refused) {
    // A body this fetch chose not to read ended the transfer: the head is
    // the answer.
    if (answered && document.status != 200) return document;
    return fail(std::move(failure));
  }
  if (failure.code == ErrorCode::cancelled) {
    return fail(fmt::format("The fetch of {} was cancelled", shown), std::move(failure));
  }
  if (receiver.unfollowed_redirect != 0) {
    return fail(fmt::format("{} answered {}", shown, http_status_text(receiver.unfollowed_redirect)),
                std::move(failure));
  }
  return fail((receiver.head_arrived ? "Cannot read " : "Cannot fetch ") + shown, std::move(failure));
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
