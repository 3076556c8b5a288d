// The version record: the shipped programs carry theirs, only a well-formed
// record counts, and a download whose signed file records another version
// than the offer is refused.
#include "update/release_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/update/swap_files.h"
#include "tests/update/test_signer.h"
#include "update/update.h"

namespace tarvolen {
namespace {

using test::as_bytes;

std::string bytes_of_file(const std::string& path) { return test::read_file(path).value(); }

std::optional<std::string> version_in(std::string_view bytes) { return read_release_version(as_bytes(bytes)); }

TEST(ReleaseVersion, TheShippedProgramsRecordTheirVersion) {
  const std::string version = test::tarvolen_version();
  for (const std::string& program :
       {test::tarvolen_path(), std::string(TARVOLEN_KEYGEN), std::string(TARVOLEN_SIGN_RELEASE)}) {
    EXPECT_EQ(version_in(bytes_of_file(program)), version) << program;
  }
}

// A little-endian ELF64 file: its header, one program header and, at
// offset 120, the segment's bytes.
struct ElfNote {
  std::uint32_t segment_type = 4;  // PT_NOTE
  std::string owner = std::string("Tarvolen\0", 9);
  std::uint32_t type = 1;
  std::string desc = std::string("2.5.0\0", 6);
  std::uint64_t size_shortfall = 0;  // the segment ends this many bytes before the note does
};
std::string elf_file(const ElfNote& n) {
  auto put = [](std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  auto padded = [](std::string text) {
    text.resize((text.size() + 3) / 4 * 4, '\0');
    return text;
  };
  std::string note;
  put(note, n.owner.size(), 4), put(note, n.desc.size(), 4), put(note, n.type, 4);
  note += padded(n.owner) + padded(n.desc);

  std::string file = {'\x7f', 'E', 'L', 'F', 2, 1, 1};  // 64-bit, little-endian, version 1
  file.resize(16, '\0');
  put(file, 2, 2), put(file, 0x3E, 2), put(file, 1, 4);                  // type, machine, version
  put(file, 0, 8), put(file, 64, 8), put(file, 0, 8);                    // entry, program headers, section headers
  put(file, 0, 4), put(file, 64, 2), put(file, 56, 2), put(file, 1, 2);  // flags, sizes, one program header
  put(file, 64, 2), put(file, 0, 2), put(file, 0, 2);
  put(file, n.segment_type, 4), put(file, 4, 4);        // type, flags
  put(file, 120, 8), put(file, 0, 8), put(file, 0, 8);  // offset, addresses
  put(file, note.size() - n.size_shortfall, 8), put(file, note.size(), 8), put(file, 4, 8);
  return file + note;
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
      EXPECT_EQ(result->size(), c.file.size()) << c.name;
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
