#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace tarvolen {
namespace {

namespace fs = std::filesystem;

// TARVOLEN_TEST_SHARED_LIBRARY: the path of the tests' own shared library
// (test_library.cpp).
const std::string present_library = TARVOLEN_TEST_SHARED_LIBRARY;
using Answer = int (*)();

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
  auto answer = opened->function<Answer>("tarvolen_test_library_answer");
  ASSERT_TRUE(answer) << full_form(answer.error());
  EXPECT_EQ((*answer)(), 42);
}

TEST(DynamicLibrary, AMissingFunctionFailsNamingItAndTheLibrary) {
  auto opened = DynamicLibrary::open(present_library);
  ASSERT_TRUE(opened) << full_form(opened.error());
  auto missing = opened->symbol("tarvolen_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot find tarvolen_no_such_function in the library " + present_library);
  EXPECT_TRUE(missing.error().cause);
}

// A library planted in the current directory under the bare name asked for
// is not loaded; the same file named by its path is.
TEST(DynamicLibrary, ABareNameIsNotLookedUpInTheCurrentDirectory) {
  const fs::path directory = fs::temp_directory_path() / ("tarvolen-planted-" + std::to_string(std::random_device{}()));
  fs::create_directories(directory);
  const std::string planted_name = "tarvolen-planted" + fs::path(present_library).extension().string();
  fs::copy_file(present_library, directory / planted_name);
  const fs::path previous = fs::current_path();
  fs::current_path(directory);

  auto by_name = DynamicLibrary::open(planted_name);
  auto by_path = DynamicLibrary::open((directory / planted_name).string());

  fs::current_path(previous);
  EXPECT_FALSE(by_name) << planted_name << " was loaded from the current directory";
  ASSERT_TRUE(by_path) << full_form(by_path.error());
  auto answer = by_path->function<Answer>("tarvolen_test_library_answer");
  ASSERT_TRUE(answer) << full_form(answer.error());
  EXPECT_EQ((*answer)(), 42);
  std::error_code ignored;
  fs::remove_all(directory, ignored);  // Windows keeps a loaded DLL's file; the system's temp cleanup takes it
}

}  // namespace
}  // namespace tarvolen
