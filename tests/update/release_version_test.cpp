// The version record: the shipped programs carry theirs, only a well-formed
// record counts, and a download whose signed file records another version
// than the offer is refused.
#include "update/release_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/update/release_files.h"
#include "tests/update/swap_files.h"
#include "tests/update/test_signer.h"
#include "update/update.h"

namespace tarvolen {
namespace {

using test::as_bytes;
using test::elf_file;
using test::ElfNote;

std::string bytes_of_file(const std::string& path) { return test::read_file(path).value(); }

std::optional<std::string> version_in(std::string_view bytes) {
  auto record = read_release_version(as_bytes(bytes));
  if (!record) return std::nullopt;
  return record->version;
}

TEST(ReleaseVersion, TheShippedProgramsRecordTheirVersion) {
  const std::string version = test::tarvolen_version();
  for (const std::string& program :
       {test::tarvolen_path(), std::string(TARVOLEN_KEYGEN), std::string(TARVOLEN_SIGN_RELEASE)}) {
    EXPECT_EQ(version_in(bytes_of_file(program)), version) << program;
    const auto record = read_release_version(as_bytes(bytes_of_file(program)));
    ASSERT_TRUE(record) << program;
    EXPECT_EQ(record->kind, this_program_kind()) << program;
  }
}

// The record names the file's format and machine; a file for another system
// or machine is refused after the signature, one without a record passes.
TEST(ReleaseVersion, OnlyAProgramForThisSystemAndMachinePasses) {
  const ProgramKind linux_x86_64{ExecutableFormat::elf, Machine::x86_64};
  const ProgramKind windows_x86_64{ExecutableFormat::pe, Machine::x86_64};
  struct Case {
    const char* name;
    std::string file;
    ProgramKind running;
    std::string failure;  // empty: passes
  };
  const std::string refused = "[OTA SECURITY] Signed file is a ";
  const std::vector<Case> cases = {
      {"Linux x86-64 on Linux x86-64", elf_file({}), linux_x86_64, ""},
      {"Linux x86-64 on Windows x86-64", elf_file({}), windows_x86_64,
       refused + "Linux x86-64 program, but this program runs on Windows x86-64. Update rejected."},
      {"Linux ARM64 on Linux x86-64", elf_file({.machine = 183}), linux_x86_64,
       refused + "Linux ARM64 program, but this program runs on Linux x86-64. Update rejected."},
      {"an unknown machine", elf_file({.machine = 0x2B}), linux_x86_64,
       refused + "Linux machine 0x2b program, but this program runs on Linux x86-64. Update rejected."},
      {"no record, on either system", "new executable bytes", windows_x86_64, ""},
  };
  for (const Case& c : cases) {
    const auto checked = check_release_kind(as_bytes(c.file), c.running);
    if (c.failure.empty()) {
      EXPECT_TRUE(checked) << c.name;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, c.failure) << c.name;
    }
  }
}

// The other system's build of this very program (the Linux program offered
// to the Windows build, and the other way round), offered under the version
// it records and signed, is refused by the download.
TEST(ReleaseVersion, TheDownloadRefusesTheOtherSystemsProgram) {
  std::optional<std::string> other;
  std::string looked;
  for (std::string_view rest = TARVOLEN_OTHER_SYSTEM_PROGRAMS; !rest.empty();) {
    const std::string candidate(rest.substr(0, rest.find('|')));
    rest.remove_prefix(std::min(rest.size(), candidate.size() + 1));
    looked += " " + candidate;
    if (!other) other = test::read_file(candidate);
  }
  if (!other) {
    GTEST_SKIP() << "the other system's build of tarvolen is not there (looked at" << looked
                 << "); CI builds both (scripts/windows.sh, then scripts/test.sh)";
  }
  const auto record = read_release_version(as_bytes(*other));
  ASSERT_TRUE(record) << "the other system's program carries no version record";
  ASSERT_NE(record->kind, this_program_kind());

  auto built = Runtime::build(1);
  ASSERT_TRUE(built);
  const test::TestSigner signer;
  const Updater updater(**built, signer.public_hex(), make_http_client(std::chrono::seconds(60)));
  test::HttpServer server({.body = test::HttpBody::of(*other)});
  const std::string sha256 = sha256_hex(as_bytes(*other));
  const UpdateMetadata offer{record->version, server.url(), sha256, signer.sign_hex(sha256), false};
  testing::internal::CaptureStdout();
  const auto result = download_and_verify(updater, offer, std::stop_token{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "[OTA SECURITY] Signed file is a " + describe(record->kind) +
                                        " program, but this program runs on " + describe(this_program_kind()) +
                                        ". Update rejected.");
}

// Only a note of the right owner and type, inside a note segment, holding a
// version text, is a record: the strings alone are none, so a program that
// contains the reader's search key is not taken for a marked one.
TEST(ReleaseVersion, OnlyAWellFormedRecordCounts) {
  EXPECT_EQ(version_in(elf_file({})), "2.5.0");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string plain_strings = std::string("MZ ... Tarvolen\0 2.5.0\0 VS_VERSION_INFO", 39);
  const std::vector<Case> cases = {
      {"empty", ""},
      {"arbitrary bytes", "new executable bytes"},
      {"the strings outside any structure", plain_strings},
      {"an ELF header cut short", elf_file({}).substr(0, 40)},
      {"a note outside a note segment", elf_file({.segment_type = 1})},
      {"another owner", elf_file({.owner = std::string("Tarvolem\0", 9)})},
      {"another type", elf_file({.type = 2})},
      {"a description that is no version", elf_file({.desc = std::string("2.5.0 \0", 7)})},
      {"a description without its NUL", elf_file({.desc = "2.5.0"})},
      {"a note past its segment's end", elf_file({.size_shortfall = 4})},
      {"an unmarked executable", bytes_of_file(test::swap_helper_path())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_in(c.bytes), std::nullopt) << c.name;
  }
}

// After the digest and the signature pass, the signed file's own version
// must be the offered one; a file without a record passes as before.
TEST(ReleaseVersion, TheDownloadRefusesARelabelledRelease) {
  auto built = Runtime::build(1);
  ASSERT_TRUE(built);
  const test::TestSigner signer;
  const Updater updater(**built, signer.public_hex(), make_http_client(std::chrono::seconds(60)));
  const std::string genuine = bytes_of_file(test::tarvolen_path());
  const std::string unmarked = bytes_of_file(test::swap_helper_path());
  const std::string version = test::tarvolen_version();
  struct Case {
    const char* name;
    const std::string& file;
    std::string offered;
    std::string failure;  // empty: the download passes
  };
  const std::vector<Case> cases = {
      {"relabelled as newer", genuine, "9.9.9",
       "[OTA SECURITY] Signed file is version v" + version + " but the offer says v9.9.9. Update rejected."},
      {"relabelled as older", genuine, "0.0.1",
       "[OTA SECURITY] Signed file is version v" + version + " but the offer says v0.0.1. Update rejected."},
      {"the same version", genuine, version, ""},
      {"the same version written otherwise", genuine, "v" + version + ".0", ""},
      {"no record", unmarked, "9.9.9", ""},
  };
  for (const Case& c : cases) {
    test::HttpServer server({.body = test::HttpBody::of(c.file)});
    const std::string sha256 = sha256_hex(as_bytes(c.file));
    const UpdateMetadata offer{c.offered, server.url(), sha256, signer.sign_hex(sha256), false};
    testing::internal::CaptureStdout();
    const auto result = download_and_verify(updater, offer, std::stop_token{});
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.failure.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(result->bytes.size(), c.file.size()) << c.name;
      EXPECT_NE(out.find("integrity verified successfully for v" + c.offered), std::string::npos) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, c.failure) << c.name;
      EXPECT_EQ(out, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace tarvolen
