// The intake and the task gates, run in a child process (offer_driver) since
// they print to the process's own standard output and error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tarvolen {
namespace {

using test::ProcessResult;
using test::run_process;

ProcessResult drive(const std::string& mode, const std::vector<std::string>& offers) {
  std::vector<std::string> args{mode};
  args.insert(args.end(), offers.begin(), offers.end());
  return run_process(TARVOLEN_OFFER_DRIVER, args);
}

std::string offer_json(const std::string& version, const std::string& url, const std::string& extra = "") {
  return R"({"version_available": ")" + version + R"(", "download_url": ")" + url +
         R"(", "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")" + extra + "}";
}

const std::string insecure_prefix =
    "[OTA UPDATER] Background download failed: Insecure download URL rejected. OTA updates must be downloaded "
    "over HTTPS: ";

TEST(OfferUpdate, IgnoresAnOfferThatIsNotNewerWithoutOutput) {
  const ProcessResult r =
      drive("offer", {offer_json("0.1.0", "http://insecure.example/a"), offer_json("v0.1", "http://insecure.example/b"),
                      offer_json("0.0.9", "http://insecure.example/c")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The insecure URL ends each task at once with a line on standard error, so
// the error lines count the tasks that were started.
TEST(OfferUpdate, TakesUpEachVersionOnceAndAnnouncesIt) {
  const ProcessResult r =
      drive("offer", {offer_json("0.2.0", "http://insecure.example/first"),
                      offer_json("0.2.0", "http://insecure.example/second", R"(, "mandatory": true)"),
                      offer_json("v0.2.0", "http://insecure.example/third", R"(, "mandatory": true)")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false\n"
            "[OTA UPDATER] New version available: vv0.2.0 (Current: v0.1.0) | Mandatory: true\n");
  EXPECT_EQ(r.err,
            insecure_prefix + "http://insecure.example/first\n" + insecure_prefix + "http://insecure.example/third\n");
}

TEST(RunUpdateTask, RefusesAVersionThatIsNotNewer) {
  const ProcessResult r = drive("task", {offer_json("0.1", "https://updates.example/a")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "[OTA UPDATER] Background download failed: Available version '0.1' is not newer than current "
            "'0.1.0'\n");
}

// The URL is quoted without its user information, which may be a password.
TEST(RunUpdateTask, RefusesUrlsOutsideThePolicy) {
  const std::pair<std::string, std::string> urls[] = {
      {"http://updates.example/tarvolen.exe", "http://updates.example/tarvolen.exe"},
      {"http://localhost.example.com/tarvolen.exe", "http://localhost.example.com/tarvolen.exe"},
      {"http://127.0.0.1@evil.example/", "http://evil.example/"},
      {"HTTPS://updates.example/", "HTTPS://updates.example/"},
      {"https:/", "https:/"},
      {"", ""},
  };
  for (const auto& [url, shown] : urls) {
    const ProcessResult r = drive("task", {offer_json("0.2.0", url)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << url;
    EXPECT_EQ(r.err, insecure_prefix + shown + "\n");
  }
}

// A loopback URL passes the gate and reaches the download; port 1 refuses the
// connection, so the download fails whatever its own message.
TEST(RunUpdateTask, LetsLoopbackUrlsThroughToTheDownload) {
  for (const std::string url : {"http://127.0.0.1:1/tarvolen.exe", "http://localhost:1"}) {
    const ProcessResult r = drive("task", {offer_json("0.2.0", url)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[OTA UPDATER] Securely downloading update binary v0.2.0 from " + url + "\n");
    EXPECT_TRUE(r.err.starts_with("[OTA UPDATER] Background download failed: ")) << r.err;
    EXPECT_EQ(r.err.find(insecure_prefix), std::string::npos) << r.err;
  }
}

// Shutting the runtime down while the download waits for its response ends
// the task without a failure line.
TEST(RunUpdateTask, EndsSilentlyWhenStoppedDuringTheDownload) {
  const ProcessResult r = run_process(TARVOLEN_OFFER_DRIVER, {"stalled"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with("[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false\n"
                        "[OTA UPDATER] Securely downloading update binary v0.2.0 from http://127.0.0.1:"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tarvolen
