// The agent's flow on both systems (under wine too): agent_helper beside a
// copy of swap_helper playing tarvolen 0.1.0 ("tarvolen.exe" on Windows),
// the feed and the releases on the tests' loopback HTTP servers (plain
// HTTP to this machine passes the URL policy). Its exit statuses, the
// update of the program beside it, and its own. nginx's side (HTTPS, the
// 304s, Retry-After) is agent_nginx_posix_test.cpp's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/update/swap_files.h"
#include "tests/update/test_signer.h"
#include "update/feed.h"
#include "update/install_dir.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::HasSubstr;

class AgentFlow : public testing::Test {
 protected:
  void SetUp() override {
    const std::string suffix = test::running_on_windows() ? ".exe" : "";
    tarvolen_ = app_.path() / ("tarvolen" + suffix);
    agent_ = app_.path() / ("tarvolen-update" + suffix);
    tarvolen_before_ = test::install_helper(tarvolen_);
    agent_before_ = test::read_file(TARVOLEN_AGENT_HELPER).value();
    test::write_file(agent_, agent_before_, 0755);
  }

  // The release `bytes` of `program`, served by a server of its own.
  FeedEntry served(const std::string& program, const std::string& version, const std::string& bytes) {
    releases_.push_back(std::make_unique<test::HttpServer>(test::HttpReply{.body = test::HttpBody::of(bytes)}));
    const std::string sha256 = test::sha256_of(bytes);
    return {program, std::string(this_system_name()),
            UpdateMetadata{version, releases_.back()->url(), sha256, signer_.sign_hex(sha256), false}};
  }
  void serve_feed(const Feed& feed, const test::TestSigner& signer) {
    const std::string payload = feed_payload_text(feed);
    feed_.set_reply(test::HttpReply{.body = test::HttpBody::of(feed_envelope_text(
                                        payload, signer.sign_hex(std::string(feed_signing_context) + payload)))});
  }
  void serve_feed(const Feed& feed) { serve_feed(feed, signer_); }

  test::ProcessResult run(const std::vector<std::string>& args = {}) const { return run_as(agent_.string(), args); }
  // The agent started by `launcher` (args before the agent's own).
  test::ProcessResult run_as(const std::string& launcher, const std::vector<std::string>& args) const {
    test::ProcessOptions options;
    options.env["TARVOLEN_TEST_VERIFYING_KEY"] = signer_.public_hex();
    options.env["TARVOLEN_TEST_FEED_URL"] = feed_.url("/feed.json");
    // LeakSanitizer cannot run under ptrace: a sanitizer build's agent
    // traced by strace keeps every other check.
    if (launcher.ends_with("strace")) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      options.env["ASAN_OPTIONS"] = std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                                    "detect_leaks=0";
    }
    return test::run_process(launcher, args, options);
  }

  static std::chrono::sys_seconds next_week() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(7);
  }

  test::TestSigner signer_;
  test::TempDir app_;
  fs::path tarvolen_, agent_;
  std::string tarvolen_before_, agent_before_;
  test::HttpServer feed_;
  std::vector<std::unique_ptr<test::HttpServer>> releases_;
};

// 100 with --check when newer, 0 once updated and then when current, and
// the program beside the agent replaced by the signed release.
TEST_F(AgentFlow, ChecksThenUpdatesTheProgramBesideIt) {
  const std::string release = test::release_of(tarvolen_before_, "0.2.0");
  serve_feed({1, next_week(), {served("tarvolen", "0.2.0", release)}});
  const auto check = run({"--check"});
  EXPECT_EQ(check.status, 100) << check.err;
  EXPECT_EQ(check.out, "tarvolen 0.2.0 is available (installed: 0.1.0)\n");
  EXPECT_TRUE(releases_[0]->requests().empty());

  const auto update = run();
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_THAT(update.out, EndsWith("tarvolen 0.2.0 installed (was 0.1.0)\n"));
  EXPECT_TRUE(test::read_file(tarvolen_) == release);

  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    const auto again = run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "tarvolen 0.2.0 is current\n");
  }
  EXPECT_EQ(releases_[0]->requests().size(), 1u);
}

// Feed text is outside text, though signed: a version holding a control
// character reaches the terminal escaped.
TEST_F(AgentFlow, FeedTextInItsLinesIsEscaped) {
  const std::string version = "0.2.0-\x1b[2J";
  serve_feed({1, next_week(), {served("tarvolen", version, test::release_of(tarvolen_before_, "0.2.0"))}});
  const auto check = run({"--check"});
  EXPECT_EQ(check.status, 100) << check.err;
  EXPECT_EQ(check.out, "tarvolen 0.2.0-\\x1b[2J is available (installed: 0.1.0)\n");
}

// A newer agent in the feed: it replaces itself after the program.
TEST_F(AgentFlow, TheAgentUpdatesItselfLast) {
  const std::string newer_agent = test::release_of(agent_before_, "0.2.0");
  serve_feed({1,
              next_week(),
              {served("tarvolen", "0.1.0", tarvolen_before_), served("tarvolen-update", "0.2.0", newer_agent)}});
  const auto update = run();
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_THAT(update.out, testing::StartsWith("tarvolen 0.1.0 is current\n"));
  EXPECT_THAT(update.out, EndsWith("tarvolen-update 0.2.0 installed (was 0.1.0)\n"));
  EXPECT_TRUE(test::read_file(agent_) == newer_agent);
  EXPECT_TRUE(test::read_file(tarvolen_) == tarvolen_before_);
  const auto again = run({"--check"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "tarvolen 0.1.0 is current\n");
}

// dpkg is asked about the program and the agent once, and again only once
// a file is another: the answers are kept in the feed state by the file
// they were about. Counted by strace: what the agent starts is the test.
TEST_F(AgentFlow, DpkgIsAskedAgainOnlyForAnotherFile) {
  if (test::running_on_windows()) GTEST_SKIP() << "Windows has no dpkg: the agent asks no package manager there";
  if (!fs::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "no dpkg on this system (/usr/bin/dpkg-query)";
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace (/usr/bin/strace) to see what the agent starts";
  serve_feed({1,
              next_week(),
              {served("tarvolen", "0.1.0", tarvolen_before_), served("tarvolen-update", "0.1.0", agent_before_)}});
  const fs::path trace = app_.path().parent_path() / (app_.path().filename().string() + ".trace");
  // A run, and how many times it started dpkg-query.
  struct Traced {
    test::ProcessResult result;
    std::size_t dpkg_queries = 0;
  };
  const auto traced = [&](const std::vector<std::string>& args = {}) {
    std::vector<std::string> strace{"-f", "-qq", "-e", "trace=execve", "-o", trace.string(), agent_.string()};
    strace.insert(strace.end(), args.begin(), args.end());
    Traced t{run_as("/usr/bin/strace", strace)};
    const std::string calls = test::read_file(trace).value_or("");
    fs::remove(trace);
    const std::string_view call = "execve(\"/usr/bin/dpkg-query\"";
    for (std::size_t at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1)) ++t.dpkg_queries;
    return t;
  };
  const auto dpkg_queries = [&](std::string_view when) {
    const Traced t = traced();
    EXPECT_EQ(t.result.status, 0) << when << ": " << t.result.err;
    EXPECT_THAT(t.result.out, HasSubstr("tarvolen 0.1.0 is current\n")) << when;
    return t.dpkg_queries;
  };
  EXPECT_EQ(dpkg_queries("first run"), 2u);  // the program, then the agent
  EXPECT_EQ(dpkg_queries("same files"), 0u);
  // The same bytes in a new file: asked about again, the agent not.
  fs::remove(tarvolen_);
  test::install_helper(tarvolen_);
  EXPECT_EQ(dpkg_queries("a new program file"), 1u);
  EXPECT_EQ(dpkg_queries("same files again"), 0u);
  // "Owned by" is kept as well as "owned by none".
  for (const std::size_t asked : {1u, 0u}) {
    const Traced packaged = traced({"--program", "/bin/ls"});
    EXPECT_EQ(packaged.result.out, "/bin/ls was installed by the package coreutils: apt brings its updates\n");
    EXPECT_EQ(packaged.dpkg_queries, asked);
  }
  // A state that cannot be read is no answer: asked, as without one (the
  // run then fails on the state, as ever).
  test::write_file(feed_state_path(agent_), "sequence 1\npackage-owner zz\n", 0600);
  const Traced unreadable = traced();
  EXPECT_EQ(unreadable.result.status, 1);
  EXPECT_THAT(unreadable.result.err, HasSubstr("cannot be read; remove it"));
  EXPECT_EQ(unreadable.dpkg_queries, 1u);
}

// 1 with the failure and its cause on standard error, the program
// unchanged; 2 for a usage error, before anything is asked.
TEST_F(AgentFlow, FailuresExitOneAndUsageErrorsTwo) {
  const test::TestSigner other;
  const std::string release = test::release_of(tarvolen_before_, "0.2.0");
  serve_feed({1, next_week(), {served("tarvolen", "0.2.0", release)}}, other);
  const auto refused = run();
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, testing::StartsWith("tarvolen was not updated: The update feed is not signed by this "
                                               "program's vendor key\n"));
  EXPECT_EQ(refused.out, "");

  // A release whose bytes are not the signed ones.
  serve_feed({2, next_week(), {served("tarvolen", "0.2.0", release)}});
  releases_.back()->set_reply(test::HttpReply{.body = test::HttpBody::of(release + "x")});
  const auto tampered = run();
  EXPECT_EQ(tampered.status, 1);
  // After the component's own line, the agent's closing line with the cause.
  EXPECT_THAT(tampered.err, HasSubstr("\ntarvolen was not updated: Cryptographic integrity mismatch!"));
  EXPECT_TRUE(test::read_file(tarvolen_) == tarvolen_before_);

  const std::size_t asked = feed_.requests().size();
  const auto usage = run({"--check", "--bogus"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(feed_.requests().size(), asked);
}

}  // namespace
}  // namespace tarvolen
