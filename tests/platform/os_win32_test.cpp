// The form Windows file calls get a path in: absolute paths take the "\\?\"
// prefix that lifts the 260-character limit, made normal first since such
// a path is taken literally.
#include "platform/os_win32.h"

#include <gtest/gtest.h>

#include "platform/os.h"

namespace tarvolen {
namespace {

TEST(LongPath, AbsolutePathsTakeTheLiteralFormRelativeOnesStay) {
  struct Case {
    const wchar_t* given;
    const wchar_t* handed_on;
  };
  for (const Case& c : {
           Case{L"C:\\Users\\a\\tarvolen.exe", L"\\\\?\\C:\\Users\\a\\tarvolen.exe"},
           Case{L"C:/Users/a/./b/../tarvolen.exe", L"\\\\?\\C:\\Users\\a\\tarvolen.exe"},
           Case{L"\\\\server\\share\\tarvolen.exe", L"\\\\?\\UNC\\server\\share\\tarvolen.exe"},
           Case{L"\\\\?\\C:\\already\\long", L"\\\\?\\C:\\already\\long"},
           Case{L"tarvolen.exe", L"tarvolen.exe"},
       }) {
    EXPECT_EQ(long_path(c.given), c.handed_on);
  }
}

// GetLastError values as the kinds callers branch on; a value of no kind
// is unknown, never a guess.
TEST(OsErrorCode, SystemErrorValuesMapToTheirKind) {
  struct Case {
    DWORD code;
    ErrorCode kind;
  };
  for (const Case& c : {
           Case{ERROR_FILE_NOT_FOUND, ErrorCode::not_found},
           Case{ERROR_PATH_NOT_FOUND, ErrorCode::not_found},
           Case{ERROR_FILE_EXISTS, ErrorCode::already_exists},
           Case{ERROR_ALREADY_EXISTS, ErrorCode::already_exists},
           Case{ERROR_ACCESS_DENIED, ErrorCode::permission_denied},
           Case{ERROR_DISK_FULL, ErrorCode::resource_exhausted},
           Case{ERROR_SHARING_VIOLATION, ErrorCode::aborted},
           Case{ERROR_DIRECTORY, ErrorCode::failed_precondition},
           Case{ERROR_GEN_FAILURE, ErrorCode::unknown},
       }) {
    EXPECT_EQ(error_code_of_os(c.code), c.kind) << c.code;
    const Error error = os_error(c.code);
    EXPECT_EQ(error.code, c.kind);
    EXPECT_EQ(error.message, os_error_text(c.code));
  }
}

}  // namespace
}  // namespace tarvolen
