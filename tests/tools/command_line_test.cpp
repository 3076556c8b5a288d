// The vendor tools' command line as a vendor meets it: each tool run as a
// child process, its streams and exit status compared. The conventions are
// tarvolen's own: a version line, "error: …" with the usage line, status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tarvolen {
namespace {

struct ToolCase {
  const char* tool;
  std::vector<std::string> args;
  int status;
  std::string out;          // exact standard output
  std::string first_error;  // exact first line of standard error; empty: no error
};

TEST(ToolCommandLine, VersionHelpAndErrors) {
  const std::string version = test::tarvolen_version();
  const std::vector<ToolCase> cases = {
      {TARVOLEN_KEYGEN, {"--version"}, 0, "tarvolen-keygen " + version + "\n", ""},
      {TARVOLEN_KEYGEN, {"-V"}, 0, "tarvolen-keygen " + version + "\n", ""},
      {TARVOLEN_SIGN_RELEASE, {"--version"}, 0, "tarvolen-sign-release " + version + "\n", ""},
      {TARVOLEN_SIGN_RELEASE, {"-V"}, 0, "tarvolen-sign-release " + version + "\n", ""},
      {TARVOLEN_SIGN_FEED, {"--version"}, 0, "tarvolen-sign-feed " + version + "\n", ""},
      {TARVOLEN_CHECK_OFFER, {"--version"}, 0, "tarvolen-check-offer " + version + "\n", ""},
      {TARVOLEN_CHECK_OFFER, {"--frob", "feed.json"}, 2, "", "error: unknown option '--frob'"},
      {TARVOLEN_KEYGEN, {"--public", "a.pem", "b.pem"}, 2, "", "error: private-key-file excludes --public"},
      // An unknown option is named as such, even when an argument is missing too.
      {TARVOLEN_KEYGEN, {"--frob"}, 2, "", "error: unknown option '--frob'"},
      {TARVOLEN_SIGN_RELEASE, {"--frob", "release.exe"}, 2, "", "error: unknown option '--frob'"},
      {TARVOLEN_KEYGEN, {}, 2, "", "error: private-key-file is required"},
      {TARVOLEN_KEYGEN, {"a.pem", "b.pem"}, 2, "", "error: The following argument was not expected: b.pem"},
      {TARVOLEN_SIGN_RELEASE,
       {"--key", "k.pem", "--url", "https://example.com/t", "release.exe"},
       2,
       "",
       "error: --release-version is required"},
      // The release's version once went by --version; that use names its new flag.
      {TARVOLEN_SIGN_RELEASE,
       {"--key", "k.pem", "--version", "1.0.0", "--url", "https://example.com/t", "release.exe"},
       2,
       "",
       "error: --version takes no value: it prints this tool's version; give the release's version as "
       "--release-version 1.0.0"},
      {TARVOLEN_SIGN_RELEASE,
       {"--version=1.0.0"},
       2,
       "",
       "error: --version takes no value: it prints this tool's version; give the release's version as "
       "--release-version 1.0.0"},
  };
  for (const ToolCase& c : cases) {
    std::string label = c.tool;
    for (const auto& a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    const auto r = test::run_process(c.tool, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.first_error.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_error) << r.err;
      EXPECT_NE(r.err.find("\nUsage: tarvolen-"), std::string::npos) << r.err;
    }
  }
}

TEST(ToolCommandLine, HelpNamesEveryOption) {
  const auto keygen = test::run_process(TARVOLEN_KEYGEN, {"--help"});
  EXPECT_EQ(keygen.status, 0);
  EXPECT_EQ(keygen.err, "");
  for (const char* word : {"private-key-file", "--version", "--help"}) {
    EXPECT_NE(keygen.out.find(word), std::string::npos) << word;
  }
  const auto sign = test::run_process(TARVOLEN_SIGN_RELEASE, {"-h"});
  EXPECT_EQ(sign.status, 0);
  EXPECT_EQ(sign.err, "");
  for (const char* word : {"--key", "--release-version", "--url", "--mandatory", "release-file", "--version"}) {
    EXPECT_NE(sign.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace tarvolen
