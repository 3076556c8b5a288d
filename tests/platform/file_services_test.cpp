#include "platform/file_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateFile, IsWrittenWholeForItsOwnerAndNeverOverwritten) {
  test::TempDir dir;
  const fs::path key = dir.path() / "release.key";
  ASSERT_TRUE(write_new_private_file(key, "secret\n"));
  EXPECT_EQ(contents(key), "secret\n");
  // wine keeps no access lists: it reports one made from Unix mode bits.
  if (!test::running_under_wine()) {
    EXPECT_TRUE(test::only_owner_may_access(key));
  }

  auto again = write_new_private_file(key, "other\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "refusing to overwrite existing file " + display_path(key));
  EXPECT_EQ(again.error().code, ErrorCode::already_exists);
  EXPECT_EQ(contents(key), "secret\n");

  auto nowhere = write_new_private_file(dir.path() / "missing" / "release.key", "secret\n");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message, "cannot create " + display_path(dir.path() / "missing" / "release.key"));
  EXPECT_EQ(nowhere.error().code, ErrorCode::not_found);  // the folder is missing
  ASSERT_TRUE(nowhere.error().cause);
  EXPECT_NE(nowhere.error().cause->message.find("(os error "), std::string::npos);
}

// A file read through the services comes back whole (read across many
// reads of the system's), and a piece of it at any offset; a piece past the
// end of a file shortened since it was opened is a failure that says so.
TEST(FileServices, ReadsAFileWholeOrInPieces) {
  test::TempDir dir;
  std::string text(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  const fs::path file = dir.path() / "file.bin";
  std::ofstream(file, std::ios::binary) << text;
  const FileServices& files = real_file_services();
  auto read = files.read_file(file);
  ASSERT_TRUE(read) << full_form(read.error());
  EXPECT_EQ(std::string(read->begin(), read->end()), text);
  {
    auto reader = files.open_reader(file);
    ASSERT_TRUE(reader) << full_form(reader.error());
    EXPECT_EQ((*reader)->size(), text.size());
    std::string piece(70000, '?');
    ASSERT_TRUE((*reader)->read_at(200000, std::span(reinterpret_cast<std::uint8_t*>(piece.data()), piece.size())));
    EXPECT_EQ(piece, text.substr(200000, 70000));
    fs::resize_file(file, 1000);
    const auto cut = (*reader)->read_at(990, std::span(reinterpret_cast<std::uint8_t*>(piece.data()), 20));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message,
              "the file ended at byte 1000, before the 20 bytes at offset 990: it changed while it was read");
    EXPECT_FALSE(files.open_reader(dir.path() / "missing.bin"));
  }
}

// Windows: a copy (the backup, where the swap copies one) is owner-only
// from its creation, a list of its own granting this user alone, so nobody
// else reads the bytes while they are copied; copy_access then gives it
// exactly the source's list, and gives nothing to a file that another
// writer of the folder put at its name since.
TEST(FileServices, ACopyIsOwnerOnlyUntilItTakesTheSourcesAccessList) {
  if (!test::running_on_windows()) {
    GTEST_SKIP() << "POSIX: swap_test.cpp sees the staging file and a backup copy 0600 until complete, "
                    "install_dir_posix_test.cpp a second user's file put at the staging name";
  }
  test::TempDir dir;
  const fs::path source = dir.path() / "tarvolen.exe", copy = dir.path() / "tarvolen.copy";
  std::ofstream(source, std::ios::binary) << "previous program";
  test::let_everyone_write(source);
  const std::string source_list = test::access_list_text(source);
  ASSERT_NE(source_list, test::owner_only_access_list_text());
  const FileServices& files = real_file_services();

  auto copied = files.copy_file(source, copy);
  ASSERT_TRUE(copied) << full_form(copied.error());
  EXPECT_EQ(contents(copy), "previous program");
  const std::string made = test::access_list_text(copy);
  EXPECT_EQ(made, test::owner_only_access_list_text());
  auto given = files.copy_access(source, copy, *copied);
  ASSERT_TRUE(given) << full_form(given.error());
  EXPECT_EQ(test::access_list_text(copy), source_list);

  fs::remove(copy);
  copied = files.copy_file(source, copy);
  ASSERT_TRUE(copied) << full_form(copied.error());
  const fs::path planted = dir.path() / "planted";
  std::ofstream(planted, std::ios::binary) << "someone else's";
  const std::string planted_list = test::access_list_text(planted);
  ASSERT_NE(planted_list, source_list);
  fs::rename(planted, copy);
  given = files.copy_access(source, copy, *copied);
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().message, not_the_written_file);
  EXPECT_EQ(test::access_list_text(copy), planted_list);
  EXPECT_EQ(contents(copy), "someone else's");

  if (test::running_under_wine()) {
    GTEST_SKIP() << "wine shows the copy's list as \"" << made
                 << "\", built from the Unix file's mode bits (never protected, SYSTEM always granted): that it "
                    "inherits nothing from the folder cannot be seen here, only that it grants no one else until "
                    "it has the source's";
  }
}

}  // namespace
}  // namespace tarvolen
