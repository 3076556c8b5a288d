// The suite-wide set-up that download tests share: a runtime with one
// worker and a signer whose public key the updaters trust.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/runtime.h"
#include "tests/update/test_signer.h"
#include "update/update.h"

namespace tarvolen::test {

// What a download reports when no response head arrives.
inline const std::string send_failed = "Failed to send update download request";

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

}  // namespace tarvolen::test
