// The documents agree with the program. Its table of subcommands is the one
// list: the manual page, the bash completion, the README and the package
// description each name the same subcommands in the same order, and a change
// to one without the others fails here. The README's examples name the
// version the program carries and sign the file a release serves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "apps/tarvolen/src/cli.h"
#include "tests/support/process.h"

namespace tarvolen {
namespace {

std::vector<std::string> table_names() {
  std::vector<std::string> names;
  for (const Subcommand& sub : subcommands()) names.emplace_back(sub.name);
  return names;
}

// The part of `text` from the line `from` to the next line starting with `next`.
std::string section(const std::string& text, const std::string& from, const std::string& next) {
  const std::size_t begin = text.find("\n" + from + "\n");
  if (begin == std::string::npos) return "";
  const std::size_t end = text.find("\n" + next, begin + from.size() + 2);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern, int group) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[group]);
  }
  return found;
}

// Each entry of the SUBCOMMANDS section: the bold word on the line after .TP.
TEST(SubcommandDocs, ManualPageListsTheTable) {
  const std::string page = test::read_source_file("packaging/man/tarvolen.1.in");
  std::string entries = section(page, ".SH SUBCOMMANDS", ".SH ");
  ASSERT_FALSE(entries.empty());
  entries = std::regex_replace(entries, std::regex(R"(\\-)"), "-");
  std::vector<std::string> expected = table_names();
  expected.push_back("help");
  EXPECT_EQ(all_matches(entries, std::regex(R"(\n\.TP\n(?:\.B |\\fB)([a-z0-9-]+))"), 1), expected);
}

TEST(SubcommandDocs, CompletionOffersTheTable) {
  const std::string script = test::read_source_file("packaging/tarvolen.bash-completion");
  std::smatch words;
  ASSERT_TRUE(std::regex_search(script, words, std::regex(R"re(local subcommands="([^"]*)")re")));
  std::string expected;
  for (const std::string& name : table_names()) expected += name + " ";
  EXPECT_EQ(words[1].str(), expected + "help");
}

// The rows of the README's table under "## Subcommands".
TEST(SubcommandDocs, ReadmeDescribesTheTable) {
  const std::string readme = test::read_source_file("README.md");
  const std::string table = section(readme, "## Subcommands", "## ");
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(all_matches(table, std::regex(R"(\n\| `tarvolen ([a-z0-9-]+)`)"), 1), table_names());
}

// The package description names each subcommand followed by what it prints
// in parentheses: "portfolio (portfolio drift)".
TEST(SubcommandDocs, PackageDescriptionNamesTheTable) {
  const std::string cmake = test::read_source_file("cmake/packaging.cmake");
  const std::size_t begin = cmake.find("string(CONCAT CPACK_PACKAGE_DESCRIPTION");
  ASSERT_NE(begin, std::string::npos);
  const std::string block = cmake.substr(begin, cmake.find("\nset(", begin) - begin);
  std::string description;
  for (const std::string& piece : all_matches(block, std::regex(R"re("((?:[^"\\]|\\.)*)")re"), 1)) {
    description += std::regex_replace(piece, std::regex(R"(\\n)"), " ");
  }
  EXPECT_EQ(all_matches(description, std::regex(R"((^|\s)([a-z][a-z0-9-]*) \()"), 2), table_names()) << description;
}

// The signing example runs as written only on a program of the version it
// names: the tool refuses any other.
TEST(ReadmeExamples, SigningExampleNamesTheProgramsVersion) {
  const std::string readme = test::read_source_file("README.md");
  const std::vector<std::string> versions = all_matches(readme, std::regex(R"(--release-version ([^ \n]+))"), 1);
  ASSERT_FALSE(versions.empty());
  for (const std::string& version : versions) EXPECT_EQ(version, test::tarvolen_version());
}

// What it signs is a file that a release serves (scripts/release.sh puts it
// in dist/, stripped), not the build tree's program.
TEST(ReadmeExamples, SigningExampleSignsTheServedFile) {
  const std::string readme = test::read_source_file("README.md");
  const std::vector<std::string> files = all_matches(readme, std::regex(R"(--url [^ \n]+ ([^ \n]+) >)"), 1);
  ASSERT_FALSE(files.empty());
  const std::string served = "dist/tarvolen-" + test::tarvolen_version() + "-";
  for (const std::string& file : files) {
    EXPECT_THAT(file, testing::AnyOf(served + "linux-x86_64", served + "windows-x86_64.exe"));
  }
}

// Every private key file (.pem) the documents make or sign with sits outside
// the work tree, where the commands run: a key file there is one `git add`
// from being published. Its path starts at the home folder
// (~/tarvolen-keys/...), or is a shell parameter that a documented function
// is handed.
TEST(DocsExamples, KeysStayOutsideTheWorkTree) {
  for (const char* file : {"README.md", "docs/releasing.md", "docs/feed.md", "packaging/man/tarvolen-keygen.1.in",
                           "packaging/man/tarvolen-sign-release.1.in", "packaging/man/tarvolen-sign-feed.1.in"}) {
    std::string text = test::read_source_file(file);
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\\(ti)"), "~");
    const std::vector<std::string> keys =
        all_matches(text, std::regex(R"((--key|tarvolen-keygen(?: --public)?)\s+([^\s`()]+\.pem|"\$[^\s"]*"))"), 2);
    EXPECT_FALSE(keys.empty()) << file;
    for (const std::string& key : keys) {
      EXPECT_THAT(key, testing::AnyOf(testing::StartsWith("~/"), testing::StartsWith("\"$"))) << file;
    }
  }
}

}  // namespace
}  // namespace tarvolen
