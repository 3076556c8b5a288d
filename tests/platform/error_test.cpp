#include "platform/error.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_services.h"
#include "platform/os.h"
#include "tests/support/temp_dir.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;

TEST(Error, FullFormListsEveryCauseAfterABlankLine) {
  EXPECT_EQ(full_form(Error("alone")), "alone");
  Error chain("outer", Error("middle", Error("inner")));
  EXPECT_EQ(full_form(chain), "outer\n\nCaused by:\n    middle\n    inner");
}

TEST(Error, AMessageAroundACauseKeepsItsCodeUnlessGivenOne) {
  const Error inner(ErrorCode::not_found, "inner");
  EXPECT_EQ(Error("plain").code, ErrorCode::unknown);
  EXPECT_EQ(Error("outer", Error("middle", inner)).code, ErrorCode::not_found);
  const Error recoded(ErrorCode::failed_precondition, "outer", inner);
  EXPECT_EQ(recoded.code, ErrorCode::failed_precondition);
  EXPECT_EQ(recoded.cause->code, ErrorCode::not_found);
  EXPECT_EQ(fail(ErrorCode::aborted, "held").error().code, ErrorCode::aborted);
  EXPECT_EQ(fail("what was done", inner).error().code, ErrorCode::not_found);
}

// The system's own failures, met for real, carry their kind, and their
// description stays the message (or its cause, with what was being done).
TEST(OsError, RealFailuresCarryTheirKind) {
  test::TempDir dir;
  const fs::path missing = dir.path() / "missing";
  const fs::path taken = dir.path() / "taken";
  ASSERT_TRUE(write_new_private_file(taken, "x"));

  auto read = real_file_services().read_file(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::not_found) << full_form(read.error());
  EXPECT_TRUE(read.error().message.ends_with(")")) << read.error().message;  // "... (os error N)"

  auto created = create_new_file(taken);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, ErrorCode::already_exists) << created.error().message;
  auto again = write_new_file(taken, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::already_exists);
  EXPECT_EQ(again.error().message, "cannot create " + display_path(taken));
  ASSERT_TRUE(again.error().cause);
  EXPECT_EQ(again.error().cause->message, created.error().message);

  auto listed = real_file_services().list_directory(missing);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, ErrorCode::not_found) << full_form(listed.error());
}

}  // namespace
}  // namespace tarvolen
