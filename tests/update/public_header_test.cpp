// update/update.h is the whole contract of an embedding program: this file
// includes it first and alone (kept out of the unity build,
// tests/CMakeLists.txt), so a header it needs and does not include fails
// the build here. What it uses is what examples/embed_update uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/update.h"

namespace tarvolen {
namespace {

// An offer read and handed over as a program would, with no Updater to run
// it: the outcome comes back ready, told once to the callback, and printed
// with the public helpers.
TEST(PublicHeader, AnOfferCanBeReadStartedAndItsOutcomeShown) {
  auto offer = parse_update_metadata(
      R"({"version_available":"v9.0.0","download_url":"https://user:secret@example.com/t","sha256":"ab"})");
  ASSERT_TRUE(offer && *offer);
  EXPECT_TRUE(is_newer_version("0.1.0", (*offer)->version_available));
  EXPECT_TRUE(is_allowed_download_url((*offer)->download_url));
  EXPECT_EQ(shown_url((*offer)->download_url), "https://example.com/t");

  std::vector<UpdateStatus> told;
  UpdateOptions options;
  options.on_done = [&told](const UpdateOutcome& outcome) { told.push_back(outcome.status); };
  const UpdateOutcome outcome = start_update(nullptr, **offer, std::move(options)).get();
  EXPECT_EQ(told, std::vector<UpdateStatus>{UpdateStatus::failed});
  EXPECT_EQ(update_status_name(outcome.status), "failed");
  EXPECT_EQ(outcome.version, "v9.0.0");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(shown_error(*outcome.error), "No updater to run the update");
}

}  // namespace
}  // namespace tarvolen
