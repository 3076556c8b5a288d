// The download of a release: one GET under the size cap and the deadline,
// digested as it arrives, then the digest, signature and release checks.
// Internal to the update component (the task runs it: update_task.h), its
// tests and benchmarks.
//
// Tests: tests/update/download_test.cpp, download_tls_posix_test.cpp,
// download_memory_posix_test.cpp, release_rules_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "platform/error.h"
#include "platform/large_buffer.h"
#include "update/update.h"

namespace tarvolen {

inline constexpr std::uint64_t max_update_bytes = 157'286'400;  // 150 MiB

// A download that passed every check: the bytes, and the digest text that
// was computed over exactly these bytes as they arrived (lower-case hex). The
// digest travels with them so that the swap never hashes them again.
struct VerifiedRelease {
  LargeBuffer bytes;
  std::string sha256;
};

// One GET with the Updater's client, the body held in memory under
// max_update_bytes and digested as it arrives, then the digest check against
// offer.sha256 and the signature check over the exact sha256 text. Prints the
// "integrity verified" line on success. A stop request wakes every wait and
// fails the call with "Update download cancelled" (the task returns without
// printing it). Transport faults travel as the cause of the outer message.
[[nodiscard]] Result<VerifiedRelease> download_and_verify(const Updater& updater, const UpdateMetadata& offer,
                                                          std::stop_token stop);

// The same, reporting the body's progress to `on_progress` (when set) as
// it arrives, with a failure whose code says which outcome it is
// (update_status_of): refused (the size caps, a redirect the URL policy
// refuses, the digest, the signature, the release rules), failed (the
// transport, an HTTP error status, memory), cancelled (a stop request).
[[nodiscard]] Result<VerifiedRelease> download_release(const Updater& updater, const UpdateMetadata& offer,
                                                       const std::function<void(const DownloadProgress&)>& on_progress,
                                                       std::stop_token stop);

}  // namespace tarvolen
