#include <gtest/gtest.h>

#include <fstream>

#include "platform/package_owner.h"
#include "tests/support/temp_dir.h"

namespace tarvolen {
namespace {

// Against this machine's own dpkg.
class PackageOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "no dpkg on this system (/usr/bin/dpkg-query)";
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
      // Pattern characters in a name are taken literally.
      {"/usr/bin/[", "coreutils"},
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
  // A file of the user's own under a packaged program's name, and names
  // that a pattern would match: "/usr/bin/dpk?" is no file dpkg installed.
  std::ofstream(dir.path() / "dpkg") << "mine";
  for (const std::filesystem::path& path :
       {dir.path() / "dpkg", dir.path() / "missing", std::filesystem::path("/usr/bin/dpk?"),
        std::filesystem::path("/usr/bin/dpkg*")}) {
    SCOPED_TRACE(path.string());
    const Result<std::optional<std::string>> owner = package_owning(path);
    ASSERT_TRUE(owner) << full_form(owner.error());
    EXPECT_EQ(*owner, std::nullopt);
  }
}

}  // namespace
}  // namespace tarvolen
