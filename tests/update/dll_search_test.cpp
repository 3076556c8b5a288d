// The Windows programs load every DLL from the system folder only, so a DLL
// planted beside them (a program run from a Downloads folder) never runs:
// copies of tarvolen.exe, the vendor tools, the update helper and the
// example that embeds the update component run from one folder, for the
// version, a report, a key, a signed offer and a verified download with its
// swap, and every DLL load they make is listed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/update/swap_files.h"

namespace tarvolen {
namespace {

namespace fs = std::filesystem;

// The system DLLs the programs link that are not KnownDLLs: each is where a
// planted DLL could stand in.
std::vector<std::string> planting_names() {
  std::vector<std::string> names;
  const std::string list = TARVOLEN_DELAY_LOADED_DLLS;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    names.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return names;
}

// The folder of a loaded file, lower case, with a trailing separator.
std::string folder_of(const std::string& file) { return ascii_lower(file.substr(0, file.find_last_of("\\/") + 1)); }

class DllSearch : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::running_on_windows())
      GTEST_SKIP() << "the DLL search order is Windows' own; Linux loads no library "
                      "from a program's folder";
    fs::create_directory(app);
    for (const auto& [name, source] : programs) fs::copy_file(source, app / name);
  }

  // Runs each program in the folder (which is its current directory too),
  // as a user would, and returns what every run loaded.
  std::vector<std::string> run_every_program() {
    std::vector<std::string> loaded;
    const auto run = [&](const std::string& name, const std::vector<std::string>& args) {
      test::ProcessOptions options;
      options.list_loaded_libraries = true;
      options.working_dir = app.string();
      auto result = test::run_process((app / name).string(), args, options);
      EXPECT_EQ(result.status, 0) << name << ' ' << testing::PrintToString(args) << ": " << result.err;
      loaded.insert(loaded.end(), result.loaded_libraries.begin(), result.loaded_libraries.end());
      return result;
    };
    run("tarvolen.exe", {"--version"});
    run("tarvolen.exe", {"portfolio"});
    run("tarvolen-keygen.exe", {"--help"});
    const std::string public_key = run("tarvolen-keygen.exe", {"vendor-key.pem"}).out.substr(0, 64);

    // A verified download over the loopback server, and the swap. The
    // release is the real program (the signing tool signs only a file with a
    // version record) recording a version newer than the example's, put in
    // place of the update helper and of the example.
    const std::string version = test::newer_version_of(test::tarvolen_version());
    const std::string release = test::release_of(test::read_file(test::tarvolen_path()).value(), version);
    test::write_file(tmp.path() / "release.bin", release);
    test::HttpReply reply;
    reply.body = test::HttpBody::of(release);
    test::HttpServer server(reply);
    run("tarvolen-sign-release.exe", {"--help"});
    const std::string offer =
        run("tarvolen-sign-release.exe", {"--key", "vendor-key.pem", "--release-version", version, "--url",
                                          server.url(), (tmp.path() / "release.bin").string()})
            .out;
    test::write_file(app / "offer.json", offer);
    // The example is a program of its own name: its release is a copy of
    // it, as only a release of the program in place replaces it.
    const std::string example_release = test::release_of(test::read_file(TARVOLEN_EMBED_UPDATE).value(), version);
    test::write_file(tmp.path() / "example.bin", example_release);
    test::HttpReply example_reply;
    example_reply.body = test::HttpBody::of(example_release);
    test::HttpServer example_server(example_reply);
    test::write_file(app / "example-offer.json",
                     run("tarvolen-sign-release.exe",
                         {"--key", "vendor-key.pem", "--release-version", version, "--program", "embed_update", "--url",
                          example_server.url(), (tmp.path() / "example.bin").string()})
                         .out);
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"swap_helper.exe", {"offer", public_key, "offer.json"}},
             {"embed_update.exe", {"--verifying-key", public_key, "example-offer.json"}}}) {
      EXPECT_THAT(run(name, args).out, testing::HasSubstr("Atomic binary swap successful")) << name;
    }
    return loaded;
  }

  // Every DLL came from the system folder or, under wine, from wine's own
  // library folder (where its ntdll.dll comes from).
  void expect_only_system_dlls(const std::vector<std::string>& loaded) {
    ASSERT_FALSE(loaded.empty());
    const char* root = std::getenv("SystemRoot");
    ASSERT_NE(root, nullptr);
    const std::string system = ascii_lower(std::string(root) + "\\system32\\");
    const std::string ntdll = folder_of(loaded.front());
    EXPECT_THAT(ascii_lower(loaded.front()), testing::EndsWith("ntdll.dll"));
    for (const std::string& file : loaded) {
      const std::string folder = folder_of(file);
      EXPECT_TRUE(folder == system || folder == ntdll) << file << " is not a system DLL";
    }
  }

  test::TempDir tmp;
  fs::path app = tmp.path() / "downloads";
  const std::vector<std::pair<std::string, std::string>> programs{
      {"tarvolen.exe", test::tarvolen_path()},
      {"tarvolen-keygen.exe", TARVOLEN_KEYGEN},
      {"tarvolen-sign-release.exe", TARVOLEN_SIGN_RELEASE},
      {"swap_helper.exe", test::swap_helper_path()},
      {"embed_update.exe", TARVOLEN_EMBED_UPDATE},
  };
};

TEST_F(DllSearch, EveryDllComesFromTheSystemFolder) { expect_only_system_dlls(run_every_program()); }

TEST_F(DllSearch, NoDllPlantedBesideTheProgramsRuns) {
  std::vector<std::unique_ptr<test::NativeDllsFirst>> overrides;
  for (const auto& [name, source] : programs) {
    overrides.push_back(std::make_unique<test::NativeDllsFirst>(name, planting_names()));
  }
  for (const std::string& name : planting_names()) fs::copy_file(TARVOLEN_PLANTED_DLL, app / (name + ".dll"));

  const std::vector<std::string> loaded = run_every_program();

  std::vector<std::string> ran;
  for (const auto& entry : fs::directory_iterator(app)) {
    if (entry.path().extension() == ".ran") ran.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(ran, testing::IsEmpty()) << "planted DLLs ran";
  expect_only_system_dlls(loaded);
}

}  // namespace
}  // namespace tarvolen
