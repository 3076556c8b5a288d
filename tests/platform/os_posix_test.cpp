// A new file whose write fails part way is removed, not left half written:
// a half-written key would pass for a whole one, and the key tool, which
// never overwrites, would refuse to run again. A child process (a death
// test) caps the size of the files it may write.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/file_services.h"
#include "platform/os.h"
#include "tests/support/temp_dir.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void write_key_past_the_size_cap(const fs::path& key) {
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  // The soft limit alone, lifted again before the report: the death test's
  // own record of standard error is a file too.
  rlimit cap{};
  if (getrlimit(RLIMIT_FSIZE, &cap) != 0) std::_Exit(2);
  const rlim_t usual = cap.rlim_cur;
  cap.rlim_cur = 16;
  if (setrlimit(RLIMIT_FSIZE, &cap) != 0) std::_Exit(2);
  auto written = write_new_private_file(key, std::string(4096, 'k'));
  cap.rlim_cur = usual;
  if (setrlimit(RLIMIT_FSIZE, &cap) != 0) std::_Exit(2);
  std::fputs(written ? "(written)" : full_form(written.error()).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(fs::exists(key) ? 4 : 3);
}

TEST(NewFileDeathTest, AFailedWriteRemovesWhatItCreated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const fs::path key = dir.path() / "release.key";
  EXPECT_EXIT(write_key_past_the_size_cap(key), testing::ExitedWithCode(3),
              // The child runs the test afresh, in a directory of its own.
              "^cannot write /.*/release\\.key\n\nCaused by:\n    File too large \\(os error 27\\)$");
  // Nothing stands in the way of the next try.
  ASSERT_TRUE(write_new_private_file(key, "secret\n"));
}

// errno values as the kinds callers branch on; a value of no kind is
// unknown, never a guess.
TEST(OsErrorCode, ErrnoValuesMapToTheirKind) {
  struct Case {
    int code;
    ErrorCode kind;
  };
  for (const Case& c : {
           Case{ENOENT, ErrorCode::not_found},
           Case{EEXIST, ErrorCode::already_exists},
           Case{EACCES, ErrorCode::permission_denied},
           Case{EROFS, ErrorCode::permission_denied},
           Case{ENOSPC, ErrorCode::resource_exhausted},
           Case{EFBIG, ErrorCode::resource_exhausted},
           Case{ELOOP, ErrorCode::failed_precondition},
           Case{EWOULDBLOCK, ErrorCode::aborted},
           Case{ETIMEDOUT, ErrorCode::deadline_exceeded},
           Case{ECONNRESET, ErrorCode::unavailable},
           Case{EIO, ErrorCode::unknown},
       }) {
    EXPECT_EQ(error_code_of_os(static_cast<OsErrorCode>(c.code)), c.kind) << c.code;
    const Error error = os_error(static_cast<OsErrorCode>(c.code));
    EXPECT_EQ(error.code, c.kind);
    EXPECT_EQ(error.message, os_error_text(static_cast<OsErrorCode>(c.code)));
  }
}

}  // namespace
}  // namespace tarvolen
