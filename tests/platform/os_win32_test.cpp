// The form Windows file calls get a path in: absolute paths take the "\\?\"
// prefix that lifts the 260-character limit, made normal first since such
// a path is taken literally.
#include <gtest/gtest.h>

#include "platform/os_win32.h"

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

}  // namespace
}  // namespace tarvolen
