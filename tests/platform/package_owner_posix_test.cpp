#include <gtest/gtest.h>

#include <fstream>

#include "platform/package_owner.h"
#include "tests/support/temp_dir.h"

namespace tarvolen {
namespace {

// Against this machine's own dpkg database.
class PackageOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/var/lib/dpkg/info/dpkg.list")) {
      GTEST_SKIP() << "no dpkg database here (/var/lib/dpkg/info/dpkg.list)";
    }
  }
};

TEST_F(PackageOwner, FilesDpkgInstalledAreTheirPackagesWhicheverNameLeadsThere) {
  test::TempDir dir;
  std::filesystem::create_symlink("/usr/bin/dpkg", dir.path() / "my-dpkg");
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> package;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/dpkg", "dpkg"},
      // Debian 12 merged /bin into /usr/bin: /bin/ls is listed, the file is /usr/bin/ls.
      {"/usr/bin/ls", "coreutils"},
      {"/bin/ls", "coreutils"},
      {"/usr/bin/../bin/ls", "coreutils"},
      // A link of the user's own to a packaged program: the program is the package's.
      {dir.path() / "my-dpkg", "dpkg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const Result<std::optional<std::string>> owner = package_owning(c.path);
    ASSERT_TRUE(owner) << full_form(owner.error());
    EXPECT_EQ(*owner, c.package);
  }
}

TEST_F(PackageOwner, FilesNoPackageInstalledAreNobodys) {
  test::TempDir dir;
  // A file of the user's own under a packaged program's name.
  std::ofstream(dir.path() / "dpkg") << "mine";
  for (const std::filesystem::path& path : {dir.path() / "dpkg", dir.path() / "missing"}) {
    SCOPED_TRACE(path.string());
    const Result<std::optional<std::string>> owner = package_owning(path);
    ASSERT_TRUE(owner) << full_form(owner.error());
    EXPECT_EQ(*owner, std::nullopt);
  }
}

TEST_F(PackageOwner, ADatabaseThatCannotBeReadRefusesToGuess) {
  test::TempDir dir;
  const std::filesystem::path info = dir.path() / "info";
  // A list that cannot be read, whoever runs the test: a folder at its name.
  std::filesystem::create_directories(info / "tarvolen.list");
  const Result<std::optional<std::string>> owner = dpkg_package_owning("/usr/bin/dpkg", info);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().message, "cannot read dpkg's file list " + (info / "tarvolen.list").string());

  // No database at all: no dpkg on this system, nothing is a package's.
  EXPECT_EQ(dpkg_package_owning("/usr/bin/dpkg", dir.path() / "none"), std::nullopt);
}

}  // namespace
}  // namespace tarvolen
