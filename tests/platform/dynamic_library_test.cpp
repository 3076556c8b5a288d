#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvolen {
namespace {

// TARVOLEN_TEST_SHARED_LIBRARY: libcrypto's path, a library every build
// environment of this project has.
const std::string present_library = TARVOLEN_TEST_SHARED_LIBRARY;

TEST(DynamicLibrary, AMissingLibraryFailsNamingIt) {
  auto opened = DynamicLibrary::open("libtarvolen-no-such-library.so.1");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "cannot load the library libtarvolen-no-such-library.so.1");
  ASSERT_TRUE(opened.error().cause);  // the loader's own description
  EXPECT_NE(opened.error().cause->message, "");
}

TEST(DynamicLibrary, FindsAndCallsAnExportedFunction) {
  auto opened = DynamicLibrary::open(present_library);
  ASSERT_TRUE(opened) << full_form(opened.error());
  using VersionNumber = unsigned long (*)();
  auto version_number = opened->function<VersionNumber>("OpenSSL_version_num");
  ASSERT_TRUE(version_number) << full_form(version_number.error());
  EXPECT_GE((*version_number)() >> 28, 3u);  // 0xMNN00PP0L: major version 3 or later
}

TEST(DynamicLibrary, AMissingFunctionFailsNamingItAndTheLibrary) {
  auto opened = DynamicLibrary::open(present_library);
  ASSERT_TRUE(opened) << full_form(opened.error());
  auto missing = opened->symbol("tarvolen_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot find tarvolen_no_such_function in the library " + present_library);
  EXPECT_TRUE(missing.error().cause);
}

}  // namespace
}  // namespace tarvolen
