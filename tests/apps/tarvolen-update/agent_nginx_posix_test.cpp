// The agent against a real web server, as a vendor would host the feed and
// the releases: Debian's nginx on loopback over HTTPS and HTTP/2 (a
// throwaway CA that only the test's client trusts), its own ETag and
// Last-Modified and 304s, a redirect in front of the feed, and Retry-After
// answers. The agent is agent_helper (the product's flow with the test's
// key, feed and CA), run from a temporary folder beside a copy of
// swap_helper playing tarvolen 0.1.0. Skipped, saying why, where nginx or
// openssl is not installed or nginx cannot start.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/nginx_suite.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/update/swap_files.h"
#include "tests/update/test_signer.h"
#include "update/feed.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using namespace std::chrono_literals;

// The feed as the vendor's tools sign it.
std::string signed_feed(const test::TestSigner& signer, const Feed& feed) {
  const std::string payload = feed_payload_text(feed);
  return feed_envelope_text(payload, signer.sign_hex(std::string(feed_signing_context) + payload));
}

std::chrono::sys_seconds in_days(int days) {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(days);
}

// The feed behind a redirect, and a server too busy (429) or down (503)
// that says when to come back.
constexpr char feed_locations[] = R"(
    location = /moved/feed.json { return 302 /feed.json; }
    location = /busy/feed.json { add_header Retry-After 120 always; return 429; }
    location = /down/feed.json { add_header Retry-After 60 always; return 503; }
)";

class AgentOnNginx : public test::NginxSuite<feed_locations> {
 protected:
  void SetUp() override {
    NginxSuite::SetUp();
    if (IsSkipped()) return;
    tarvolen_before_ = test::install_helper(tarvolen());
    agent_before_ = test::read_file(TARVOLEN_AGENT_HELPER).value();
    test::write_file(agent(), agent_before_, 0755);
  }

  fs::path tarvolen() const { return app_.path() / "tarvolen"; }
  fs::path agent() const { return app_.path() / "tarvolen-update"; }

  // An entry for `program`, whose release `bytes` nginx serves at /<file>.
  FeedEntry entry(const std::string& program, const std::string& version, const std::string& file,
                  const std::string& bytes, std::string system = std::string(this_system_name())) const {
    test::write_file(nginx_->www() / file, bytes);
    const std::string sha256 = test::sha256_of(bytes);
    return {
        program, std::move(system),
        UpdateMetadata{version, nginx_->url(nginx_->tls_port, "/" + file), sha256, signer_.sign_hex(sha256), false}};
  }
  FeedEntry tarvolen_entry(const std::string& version = "0.2.0") const {
    return entry("tarvolen", version, "tarvolen-" + version, test::release_of(tarvolen_before_, version));
  }
  void serve_feed(const Feed& feed) const { serve_feed_bytes(signed_feed(signer_, feed)); }
  // Each new feed with a time of its own: nginx's ETag is the file's time
  // and size, and two feeds written in one second may share a size.
  void serve_feed_bytes(const std::string& bytes) const {
    const fs::path file = nginx_->www() / "feed.json";
    test::write_file(file, bytes);
    static int served = 0;
    fs::last_write_time(file,
                        fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(++served));
  }

  test::ProcessResult run_agent(std::vector<std::string> args = {}, const std::string& feed_path = "/moved/feed.json",
                                test::ProcessOptions options = {}) const {
    options.env["TARVOLEN_TEST_VERIFYING_KEY"] = signer_.public_hex();
    options.env["TARVOLEN_TEST_FEED_URL"] = nginx_->url(nginx_->tls_port, feed_path);
    options.env["TARVOLEN_TEST_CA_FILE"] = nginx_->ca_file().string();
    return test::run_process(agent().string(), args, options);
  }
  // The requests nginx saw for `path` since the case began.
  std::vector<std::string> requests_for(const std::string& path) const {
    std::vector<std::string> found;
    for (const std::string& line : nginx_->requests_to(nginx_->tls_port)) {
      if (line.find("\"GET " + path + " ") != std::string::npos) found.push_back(line);
    }
    return found;
  }

  test::TestSigner signer_;
  test::TempDir app_;
  std::string tarvolen_before_, agent_before_;
};

// --check reports without a download; the update puts the signed release
// in place; the next run asks conditionally, gets nginx's 304, and finds the
// program current, downloading nothing. The install keeps only its lock,
// the feed state and the backup.
TEST_F(AgentOnNginx, ChecksUpdatesThenAsksConditionally) {
  serve_feed({1, in_days(7), {tarvolen_entry()}});
  const auto check = run_agent({"--check"});
  EXPECT_EQ(check.status, 100) << check.err;
  EXPECT_EQ(check.out, "tarvolen 0.2.0 is available (installed: 0.1.0)\n");
  EXPECT_TRUE(requests_for("/tarvolen-0.2.0").empty());

  const auto update = run_agent();
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_THAT(update.out, testing::EndsWith("tarvolen 0.2.0 installed (was 0.1.0)\n"));
  EXPECT_EQ(update.err, "");
  EXPECT_TRUE(test::read_file(tarvolen()) == test::release_of(tarvolen_before_, "0.2.0"));

  const auto again = run_agent();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "tarvolen 0.2.0 is current\n");
  const auto feed = requests_for("/feed.json");
  ASSERT_EQ(feed.size(), 3u);
  EXPECT_THAT(feed[2], HasSubstr("\"GET /feed.json HTTP/2.0\" 304 "));
  EXPECT_EQ(requests_for("/tarvolen-0.2.0").size(), 1u);
  EXPECT_EQ(test::names_in(app_.path()),
            (std::set<std::string>{"tarvolen", "tarvolen-update", "tarvolen.old", ".tarvolen.update.lock",
                                   ".tarvolen-update.update.feed"}));
}

// A 304 says only that the feed has not changed: an update that failed
// before is still pending, and the kept feed's offer is taken up again.
TEST_F(AgentOnNginx, AnUpdateThatFailedIsTakenUpAgainOnA304) {
  FeedEntry offered = tarvolen_entry();
  fs::remove(nginx_->www() / "tarvolen-0.2.0");
  serve_feed({2, in_days(7), {offered}});
  const auto failed = run_agent();
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("tarvolen was not updated: "));
  EXPECT_THAT(failed.err, HasSubstr("404 Not Found"));
  EXPECT_TRUE(test::read_file(tarvolen()) == tarvolen_before_);

  (void)tarvolen_entry();  // the release is served again
  const auto retried = run_agent();
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_THAT(retried.out, testing::EndsWith("tarvolen 0.2.0 installed (was 0.1.0)\n"));
  const auto feed = requests_for("/feed.json");
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_THAT(feed[1], HasSubstr(" 304 "));
}

// 429 and 503 with Retry-After: the agent says when it will ask again, and
// a run before then does not ask at all.
TEST_F(AgentOnNginx, RetryAfterIsHonouredAcrossRuns) {
  struct Case {
    std::string path, answered;
  };
  for (const Case& c :
       {Case{"/busy/feed.json", "429 (Retry-After 120 s)"}, Case{"/down/feed.json", "503 (Retry-After 60 s)"}}) {
    SCOPED_TRACE(c.path);
    fs::remove(app_.path() / ".tarvolen-update.update.feed");
    const auto first = run_agent({}, c.path);
    EXPECT_EQ(first.status, 1);
    EXPECT_THAT(first.err, testing::StartsWith("tarvolen was not updated: the feed server answered " + c.answered +
                                               ": not asking again before "));
    const auto held = run_agent({"--check"}, c.path);
    EXPECT_EQ(held.status, 1);
    EXPECT_THAT(held.err, testing::StartsWith("tarvolen was not updated: not asking the feed server before "));
    EXPECT_THAT(held.err, testing::EndsWith(", as it asked (Retry-After)\n"));
    EXPECT_EQ(requests_for(c.path).size(), 1u);
    EXPECT_TRUE(test::read_file(tarvolen()) == tarvolen_before_);
  }
}

// Every bad feed is refused before any download, with its cause, and the
// program stays as it was.
TEST_F(AgentOnNginx, BadFeedsAreRefusedBeforeAnyDownload) {
  const test::TestSigner other_key;
  const Feed good{10, in_days(7), {tarvolen_entry()}};
  const std::string other_program = test::release_of(agent_before_, "0.2.0");
  struct Case {
    std::string name, bytes, cause;
  };
  const std::vector<Case> cases = {
      {"expired", signed_feed(signer_, {10, in_days(-1), good.entries}), "The update feed expired at "},
      {"rolled back", signed_feed(signer_, {9, in_days(7), good.entries}),
       "The update feed's sequence 9 is lower than 10, the last one this install accepted: a rollback"},
      {"wrongly signed", signed_feed(other_key, good), "The update feed is not signed by this program's vendor key"},
      {"oversized", signed_feed(signer_, good) + std::string(max_feed_bytes, ' '), "is larger than 65536 bytes"},
      {"malformed", "{\"payload\": 12", "The update feed cannot be read: "},
      {"for the other system",
       signed_feed(signer_, {10,
                             in_days(7),
                             {entry("tarvolen", "0.2.0", "tarvolen-0.2.0", test::release_of(tarvolen_before_, "0.2.0"),
                                    this_system_name() == "linux-x86_64" ? "windows-x86_64" : "linux-x86_64")}}),
       "the update feed names no release of tarvolen for " + std::string(this_system_name())},
      {"for the other program",
       signed_feed(signer_, {10, in_days(7), {entry("tarvolen-update", "0.0.9", "agent-0.2.0", other_program)}}),
       "the update feed names no release of tarvolen for " + std::string(this_system_name())},
  };
  // The install accepted sequence 10, with nothing newer than what it has.
  serve_feed({10, in_days(7), {tarvolen_entry("0.1.0")}});
  ASSERT_EQ(run_agent().status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_feed_bytes(c.bytes);
    const auto run = run_agent();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, testing::StartsWith("tarvolen was not updated: "));
    EXPECT_THAT(run.err, HasSubstr(c.cause));
    EXPECT_TRUE(test::read_file(tarvolen()) == tarvolen_before_);
    EXPECT_TRUE(requests_for("/tarvolen-0.2.0").empty());
    EXPECT_TRUE(requests_for("/agent-0.2.0").empty());
    EXPECT_EQ(test::names_in(app_.path()),
              (std::set<std::string>{"tarvolen", "tarvolen-update", ".tarvolen-update.update.feed"}));
  }
}

// The feed names a newer agent: it replaces itself, last, and the new one
// runs and finds itself current.
TEST_F(AgentOnNginx, TheAgentReplacesItself) {
  const std::string newer_agent = test::release_of(agent_before_, "0.2.0");
  serve_feed({3, in_days(7), {tarvolen_entry("0.1.0"), entry("tarvolen-update", "0.2.0", "agent-0.2.0", newer_agent)}});
  const auto run = run_agent();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, testing::StartsWith("tarvolen 0.1.0 is current\n[OTA UPDATER] "));
  EXPECT_THAT(run.out, testing::EndsWith("tarvolen-update 0.2.0 installed (was 0.1.0)\n"));
  EXPECT_TRUE(test::read_file(agent()) == newer_agent);
  const auto again = run_agent();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "tarvolen 0.1.0 is current\n");
}

// tarvolen is replaced while a copy of it runs: the running copy goes on
// from the file it started (here it serves until its standard input
// closes), and ends as it would have.
TEST_F(AgentOnNginx, TarvolenIsReplacedWhileACopyOfItRuns) {
  test::TempDir serving;
  fs::create_directory(serving.path() / "app");
  test::write_file(serving.path() / "app" / "tarvolen", tarvolen_before_);
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string exe = tarvolen().string(), dir = serving.path().string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>("serve"), const_cast<char*>(dir.c_str()),
                          nullptr};
  pid_t running = 0;
  ASSERT_EQ(::posix_spawn(&running, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  // Started: its first file is written once it runs.
  for (int i = 0; i < 500 && !fs::exists(serving.path() / "key.hex"); ++i) ::usleep(10'000);

  serve_feed({6, in_days(7), {tarvolen_entry()}});
  const auto run = run_agent();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, testing::EndsWith("tarvolen 0.2.0 installed (was 0.1.0)\n"));
  EXPECT_TRUE(test::read_file(tarvolen()) == test::release_of(tarvolen_before_, "0.2.0"));
  EXPECT_EQ(::kill(running, 0), 0);
  ::close(input[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(running, &status, 0), running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The download's progress shows on a terminal (`script` gives the agent
// one) and never in a file or a pipe.
TEST_F(AgentOnNginx, ProgressShowsOnATerminalOnly) {
  const auto script = test::find_program("script");
  if (!script) GTEST_SKIP() << "script is not installed (util-linux's bsdutils)";
  serve_feed({4, in_days(7), {tarvolen_entry()}});
  test::ProcessOptions options;
  options.env["TARVOLEN_TEST_VERIFYING_KEY"] = signer_.public_hex();
  options.env["TARVOLEN_TEST_FEED_URL"] = nginx_->url(nginx_->tls_port, "/feed.json");
  options.env["TARVOLEN_TEST_CA_FILE"] = nginx_->ca_file().string();
  const auto on_terminal = test::run_process(*script, {"-q", "-e", "-c", agent().string(), "/dev/null"}, options);
  EXPECT_EQ(on_terminal.status, 0) << on_terminal.out;
  // The line drawn, then blanked before the closing line.
  EXPECT_THAT(on_terminal.out, HasSubstr(" MiB ("));
  EXPECT_THAT(on_terminal.out, HasSubstr("\r"));
  EXPECT_THAT(on_terminal.out, HasSubstr("tarvolen 0.2.0 installed (was 0.1.0)"));

  fs::copy_file(app_.path() / "tarvolen.old", tarvolen(), fs::copy_options::overwrite_existing);
  serve_feed({5, in_days(7), {tarvolen_entry()}});
  const auto piped = run_agent({}, "/feed.json");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace tarvolen
