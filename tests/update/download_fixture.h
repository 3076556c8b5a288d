// The suite-wide set-up that download tests share: a runtime with one
// worker and a signer whose public key the updaters trust; and the download
// tests' own fixture, which runs a download and reads what came of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime.h"
#include "tests/support/bytes.h"
#include "tests/update/test_signer.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/update.h"
#include "update/verify.h"

namespace tarvolen::test {

// What a download reports when no response head arrives.
inline const std::string send_failed = "Failed to send update download request";
// What a download reports before the status of a head it does not take.
inline const std::string http_error = "Update server returned HTTP error: ";

class DownloadFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = Runtime::build(1);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built).release();
    signer_ = new TestSigner();
  }
  static void TearDownTestSuite() {
    delete runtime_;
    delete signer_;
    runtime_ = nullptr;
    signer_ = nullptr;
  }

  static Updater updater(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    return Updater(*runtime_, signer_->public_hex(), make_http_client(deadline));
  }

  // An offer whose digest text is signed exactly as given.
  static UpdateMetadata signed_offer(const std::string& url, const std::string& sha256) {
    return UpdateMetadata{"1.2.3", url, sha256, signer_->sign_hex(sha256), false};
  }

  static inline Runtime* runtime_ = nullptr;
  static inline TestSigner* signer_ = nullptr;
};

// The fixture of download_test.cpp and http_client_test.cpp: a download
// whose outcome and standard output are kept.
class DownloadTest : public DownloadFixture {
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

}  // namespace tarvolen::test
