// download_and_verify: one capped GET that digests the body as it arrives,
// then the digest and signature checks.
#include "update/download.h"

#include <fmt/format.h>

#include "platform/output.h"
#include "platform/utf8.h"
#include "update/crypto_functions.h"
#include "update/digested_buffer.h"
#include "update/http_client.h"
#include "update/release_rules.h"
#include "update/update.h"
#include "update/verify.h"

namespace tarvolen {

namespace {

constexpr std::uint64_t max_update_mib = max_update_bytes / (1024 * 1024);

// Holds the body under the size cap, in a buffer whose address space is
// reserved from the head: the announced length, or the cap when none is
// announced. Memory is committed as the body fills it, so a body of unknown
// length is never copied into a bigger buffer while the old one is held.
// The buffer digests the body as it lands (update/digested_buffer.h), on a
// second core where there is one, so the digest is ready with the last byte.
class CappedBody {
 public:
  explicit CappedBody(const std::function<void(const DownloadProgress&)>& on_progress) : on_progress_(on_progress) {}

  Result<void> on_head(const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      return fail(ErrorCode::unavailable,
                  fmt::format("Update server returned HTTP error: {}", http_status_text(head.status)));
    }
    if (head.content_length && *head.content_length > max_update_bytes) {
      return fail(ErrorCode::failed_precondition,
                  fmt::format("Update payload exceeds maximum allowed limit ({} MB)", max_update_mib));
    }
    progress_.total = head.content_length;
    // A server that sends less than it announced fails the read; one that
    // sends more is cut at that length.
    auto reserved = bytes_.reserve(static_cast<std::size_t>(head.content_length.value_or(max_update_bytes)));
    if (!reserved) return fail(as_update_failure(Error("Error reading response chunk", std::move(reserved.error()))));
    return {};
  }

  Result<void> on_body(std::span<const std::uint8_t> chunk) {
    if (bytes_.size() + chunk.size() > max_update_bytes) {
      return fail(
          ErrorCode::failed_precondition,
          fmt::format("Update binary download exceeded {} MB safety threshold. Download aborted.", max_update_mib));
    }
    if (auto appended = bytes_.append(chunk); !appended) {
      return fail(as_update_failure(Error("Error reading response chunk", std::move(appended.error()))));
    }
    progress_.received += chunk.size();
    if (on_progress_) on_progress_(progress_);
    return {};
  }

  // The whole body and its digest text (or the digest step that failed).
  DigestedBuffer::Digested take() { return bytes_.finish(); }

 private:
  DigestedBuffer bytes_{crypto_library()};
  const std::function<void(const DownloadProgress&)>& on_progress_;
  DownloadProgress progress_;
};

Result<DigestedBuffer::Digested> download(const HttpClient& client, const std::string& url,
                                          const std::function<void(const DownloadProgress&)>& on_progress,
                                          std::stop_token stop) {
  CappedBody body(on_progress);
  HttpReceiver receiver{
      [&body](const HttpHead& head) { return body.on_head(head); },
      [&body](std::span<const std::uint8_t> chunk) { return body.on_body(chunk); },
  };
  auto done = http_get(client, url, receiver, std::move(stop));
  if (!done) {
    Error& failure = done.error();
    if (receiver.refused) return fail(std::move(failure));  // the body's own, with its outcome's code
    if (failure.code == ErrorCode::cancelled) return fail("Update download cancelled", std::move(failure));
    if (receiver.unfollowed_redirect != 0) {
      // The server's answer was this redirect: the line names its status,
      // the cause why it was not followed. A target the URL policy refuses
      // is a refusal (failed_precondition); a redirect that cannot be
      // followed at all (no Location, too many hops) is the server's
      // failure.
      return fail(fmt::format("Update server returned HTTP error: {}", http_status_text(receiver.unfollowed_redirect)),
                  std::move(failure));
    }
    return fail(as_update_failure(
        Error(receiver.head_arrived ? "Error reading response chunk" : "Failed to send update download request",
              std::move(failure))));
  }
  return body.take();
}

}  // namespace

Result<VerifiedRelease> download_release(const Updater& updater, const UpdateMetadata& offer,
                                         const std::function<void(const DownloadProgress&)>& on_progress,
                                         std::stop_token stop) {
  auto body = download(updater.http_client(), offer.download_url, on_progress, std::move(stop));
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto verified = verify_update_digest(crypto_library(), updater.verifying_key_hex(), offer, body->sha256);
      !verified) {
    // A digest that could not be computed at all is this machine's failure,
    // not the release's.
    if (!body->sha256) return fail(as_update_failure(std::move(verified.error())));
    return fail(with_code(ErrorCode::failed_precondition, std::move(verified.error())));
  }

  // The rules a release must pass beyond its signature: a version record,
  // the offered version, this system (update/release_rules.h).
  if (auto checked = check_release(body->bytes, offer.version_available, updater.file_services()); !checked) {
    return fail(with_code(ErrorCode::failed_precondition, std::move(checked.error())));
  }

  print_out(fmt::format("[OTA UPDATER] SHA-256 integrity verified successfully for v{} ({} bytes)\n",
                        escape_controls(shown_text(offer.version_available)), body->bytes.size()));
  // The digest travels with the bytes: the swap compares it with the offer's
  // text as given instead of hashing the bytes again.
  return VerifiedRelease{std::move(body->bytes), std::move(*body->sha256)};
}

Result<VerifiedRelease> download_and_verify(const Updater& updater, const UpdateMetadata& offer, std::stop_token stop) {
  return download_release(updater, offer, {}, std::move(stop));
}

}  // namespace tarvolen
