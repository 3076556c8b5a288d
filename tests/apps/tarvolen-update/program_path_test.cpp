/*
 * Checks how program_to_update picks the file to update, using real files in temporary folders.
 * With no path given it takes default_program_name() in the agent's folder; a given path is made
 * absolute and wins over that default. The result is either a path or an error whose exact message
 * is compared.
 */
#include "apps/tarvolen-update/src/program_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace tarvolen::agent {
namespace {

// The temporary stream closes at the end of the statement, so the file exists with its one byte
// when this returns.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

TEST(ProgramToUpdate, DefaultsToTarvolenBesideTheAgent) {
  test::TempDir dir;
  const std::filesystem::path agent = dir.path() / "tarvolen-update";
  EXPECT_EQ(default_program_name(), test::running_on_windows() ? "tarvolen.exe" : "tarvolen");
  // Asked before the file exists, so the same call can be seen to fail here and succeed after
  // touch. The hint about --program belongs to the default path; a missing path that was given
  // explicitly gets the message without it.
  const Result<std::filesystem::path> missing = program_to_update(real_file_services(), std::nullopt, agent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "there is no program to update at " +
                                         display_path(dir.path() / default_program_name()) +
                                         "; give its path with --program");
  touch(dir.path() / default_program_name());
  EXPECT_EQ(program_to_update(real_file_services(), std::nullopt, agent), dir.path() / default_program_name());
}

TEST(ProgramToUpdate, AGivenPathIsMadeAbsoluteAndMustBeAFile) {
  test::TempDir dir;
  touch(dir.path() / "mine");
  // The current directory belongs to the whole process, so it is put back before anything is
  // checked. The call must run in between, since "mine" resolves against the current directory and
  // not against the agent's /elsewhere.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const Result<std::filesystem::path> relative =
      program_to_update(real_file_services(), std::filesystem::path("mine"), "/elsewhere/tarvolen-update");
  std::filesystem::current_path(before);
  EXPECT_EQ(relative, dir.path() / "mine");

  const Result<std::filesystem::path> folder = program_to_update(real_file_services(), dir.path(), "agent");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, display_path(dir.path()) + " is a folder, not a program");

  const Result<std::filesystem::path> missing = program_to_update(real_file_services(), dir.path() / "none", "agent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "there is no program to update at " + display_path(dir.path() / "none"));
}

TEST(ProgramToUpdate, ALinkIsRefusedSinceTheUpdateWouldReplaceTheLinkItself) {
  test::TempDir dir;
  touch(dir.path() / "real");
  std::error_code ec;
  // The error_code overload reports failure without throwing, which lets the test skip where links
  // cannot be made. The target is a regular file, so a check that followed the link would wrongly
  // accept it.
  std::filesystem::create_symlink(dir.path() / "real", dir.path() / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const Result<std::filesystem::path> link = program_to_update(real_file_services(), dir.path() / "link", "agent");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, display_path(dir.path() / "link") +
                                      " is not a regular file (a link, or a special file); give the program file "
                                      "itself");
}

}  // namespace
}  // namespace tarvolen::agent
