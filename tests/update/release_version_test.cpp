// The version record a release carries (update/release_version.h): the
// shipped programs carry theirs, only a well-formed record counts, and the
// reader's cost stays bounded. The rules on it are release_rules_test.cpp's.
#include "update/release_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "tests/support/bytes.h"
#include "tests/support/process.h"
#include "tests/update/release_files.h"
#include "tests/update/swap_files.h"
#include "update/release_rules.h"
#include "update/update.h"

namespace tarvolen {
namespace {

using test::as_bytes;
using test::bytes_of_file;
using test::elf_file;
using test::ElfNote;
using test::pe_file;

// The version read, "no record", or "refused: <why>".
std::string read_of(std::string_view bytes) {
  auto read = read_release_version(as_bytes(bytes));
  if (!read) return "refused: " + read.error().message;
  if (!*read) return "no record";
  return (*read)->version;
}

TEST(ReleaseVersion, TheShippedProgramsRecordTheirVersion) {
  const std::string version = test::tarvolen_version();
  for (const std::string& program :
       {test::tarvolen_path(), std::string(TARVOLEN_KEYGEN), std::string(TARVOLEN_SIGN_RELEASE)}) {
    EXPECT_EQ(read_of(bytes_of_file(program)), version) << program;
    const auto record = read_release_version(as_bytes(bytes_of_file(program)));
    ASSERT_TRUE(record && *record) << program;
    EXPECT_EQ((*record)->kind, this_program_kind()) << program;
  }
  // The tests' installed program plays 0.1.0.
  EXPECT_EQ(read_of(bytes_of_file(test::swap_helper_path())), "0.1.0");
}

// What the reader takes for a record: only a note of the right owner and
// type inside a note segment (or a VERSIONINFO resource) that holds a
// version text. The strings alone are none, so a program that contains the
// reader's search key is not taken for a marked one. Where it cannot decide
// (a record that holds no version, a header pointing outside the file, two
// records), it says why instead of guessing.
TEST(ReleaseVersion, OnlyAWellFormedRecordCountsAndTheRestIsNamed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string read;
  };
  const std::string plain_strings = std::string("MZ ... Tarvolen\0 2.5.0\0 VS_VERSION_INFO", 39);
  std::string table_outside = elf_file({});
  table_outside[32] = '\x7f';  // the program header table's offset
  const std::string interpreted = elf_file({.segments = {{3, std::string("/lib/ld.so\0", 11)}}});
  const std::vector<Case> cases = {
      {"an ELF record", elf_file({}), "2.5.0"},
      {"a PE record", pe_file({}), "2.5.0"},
      {"a 32-bit big-endian ELF record", elf_file({.wide = false, .big_endian = true}), "2.5.0"},
      {"a PE32 record", pe_file({.wide = false}), "2.5.0"},
      {"two languages that agree", pe_file({.versions = {"2.5.0", "2.5.0"}}), "2.5.0"},
      {"empty", "", "no record"},
      {"arbitrary bytes", "new executable bytes", "no record"},
      {"a note outside a note segment", elf_file({.segment_type = 1}), "no record"},
      {"another owner", elf_file({.owner = std::string("Tarvolem\0", 9)}), "no record"},
      {"another type", elf_file({.type = 3}), "no record"},
      {"the strings outside any structure", plain_strings,
       "refused: the DOS header (64 bytes at offset 0) lies outside the file of 39 bytes"},
      {"an ELF header cut short", elf_file({}).substr(0, 40),
       "refused: the ELF header (64 bytes at offset 0) lies outside the file of 40 bytes"},
      {"a program header table outside the file", table_outside,
       "refused: the program header table (56 bytes at offset 127) lies outside the file of 152 bytes"},
      {"a description that is no version", elf_file({.desc = std::string("2.5.0 \0", 7)}),
       "refused: the version record holds no version text"},
      {"a description without its NUL", elf_file({.desc = "2.5.0"}),
       "refused: the version record holds no version text"},
      {"a note past its segment's end", elf_file({.size_shortfall = 4}),
       "refused: a note runs past the end of its segment"},
      {"two notes", elf_file({.second_desc = std::string("2.5.0\0", 6)}), "refused: two version records"},
      {"two notes that disagree", elf_file({.second_desc = std::string("9.9.9\0", 6)}), "refused: two version records"},
      {"two languages that disagree", pe_file({.versions = {"2.5.0", "9.9.9"}}),
       "refused: two version resources that disagree (2.5.0 and 9.9.9)"},
      {"one note reached through two headers", elf_file({.note_headers = 2}), "2.5.0"},
      {"17 note segments", elf_file({.note_headers = 17}), "refused: more than 16 note segments"},
      {"an interpreter's name past the end", interpreted.substr(0, interpreted.size() - 3),
       "refused: the program interpreter's name (11 bytes at offset " + std::to_string(interpreted.size() - 11) +
           ") lies outside the file of " + std::to_string(interpreted.size() - 3) + " bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_of(c.bytes), c.read) << c.name;
}

// What the loader needs besides the headers, read with the record and
// without it (as the program in place's subsystem is): the end of what it
// maps, the interpreter's name as the file holds it, the subsystem. The
// shipped programs name the usual interpreter (Linux) or the console (Windows).
TEST(ReleaseVersion, TheImageSaysWhatTheLoaderNeeds) {
  const std::string loaded = elf_file({.segments = {{1, std::string(100, 'x')}, {3, std::string("/x.so\0", 6)}}});
  const std::string unmarked_gui = pe_file({.versions = {}, .subsystem = 2});
  struct Case {
    const char* name;
    std::string bytes;
    bool recorded;
    ImageForm form;
  };
  const std::vector<Case> cases = {
      {"an ELF segment and an interpreter",
       loaded,
       true,
       {.elf_type = 2, .elf_interpreter = std::string("/x.so\0", 6), .loaded_end = loaded.size() - 6}},
      {"a console program",
       pe_file({}),
       true,
       {.elf_interpreter = std::nullopt,
        .pe_characteristics = 0x22,
        .pe_subsystem = 3,
        .loaded_end = pe_file({}).size()}},
      {"a GUI program without a record",
       unmarked_gui,
       false,
       {.elf_interpreter = std::nullopt,
        .pe_characteristics = 0x22,
        .pe_subsystem = 2,
        .loaded_end = unmarked_gui.size()}},
  };
  for (const Case& c : cases) {
    const auto image = read_program_image(as_bytes(c.bytes));
    ASSERT_TRUE(image && *image) << c.name;
    EXPECT_EQ((*image)->form, c.form) << c.name;
    const auto record = read_release_version(as_bytes(c.bytes));
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->has_value(), c.recorded) << c.name;
    if (*record) {
      EXPECT_EQ((*record)->form, c.form) << c.name;
    }
  }
  EXPECT_EQ(read_program_image(as_bytes(std::string("no program"))).value(), std::nullopt);

  const std::string shipped = bytes_of_file(test::tarvolen_path());
  const auto image = read_program_image(as_bytes(shipped));
  ASSERT_TRUE(image && *image);
  EXPECT_LE((*image)->form.loaded_end, shipped.size());
  EXPECT_GT((*image)->form.loaded_end, 65536u);  // so a cut to 64 KiB is seen
  if ((*image)->kind.format == ExecutableFormat::elf) {
    EXPECT_EQ((*image)->form.elf_interpreter, std::string("/lib64/ld-linux-x86-64.so.2\0", 28));
  } else {
    EXPECT_EQ((*image)->form.pe_subsystem, 3);
  }
}

// The program a record names: its own name where it gives one, "tarvolen"
// where it gives none (every release before programs were named); a name
// that is not one, two that disagree, or a name without a version are
// refused rather than guessed.
TEST(ReleaseVersion, TheRecordNamesItsProgram) {
  const auto program_of = [](std::string_view bytes) -> std::string {
    auto read = read_release_version(as_bytes(bytes));
    if (!read) return "refused: " + read.error().message;
    if (!*read) return "no record";
    return (*read)->program;
  };
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::string program;
  };
  const std::vector<Case> cases = {
      {"an ELF record without a name", elf_file({}), "tarvolen"},
      {"a PE record without a name", pe_file({}), "tarvolen"},
      {"an ELF name", elf_file({.program_descs = {"tarvolen-update" + nul}}), "tarvolen-update"},
      {"a PE name", pe_file({.programs = {"tarvolen-update"}}), "tarvolen-update"},
      {"two PE languages that agree", pe_file({.versions = {"2.5.0", "2.5.0"}, .programs = {"x", "x"}}), "x"},
      {"two PE languages that disagree", pe_file({.versions = {"2.5.0", "2.5.0"}, .programs = {"x", "y"}}),
       "refused: two version resources that disagree on the program (x and y)"},
      {"a PE language with a name and one without", pe_file({.versions = {"2.5.0", "2.5.0"}, .programs = {"x"}}),
       "refused: two version resources that disagree on the program (x and tarvolen)"},
      {"two ELF names", elf_file({.program_descs = {"a" + nul, "a" + nul}}), "refused: two program name records"},
      {"an ELF name without its NUL", elf_file({.program_descs = {"tarvolen"}}),
       "refused: the version record's program name is not a program name"},
      {"an empty ELF name", elf_file({.program_descs = {nul}}),
       "refused: the version record's program name is not a program name"},
      {"an upper-case PE name", pe_file({.programs = {"Tarvolen"}}),
       "refused: the version record's program name is not a program name"},
      {"a PE name with a path", pe_file({.programs = {"../tarvolen"}}),
       "refused: the version record's program name is not a program name"},
      {"an ELF name with a line break", elf_file({.program_descs = {"a\nb" + nul}}),
       "refused: the version record's program name is not a program name"},
      {"an ELF name and no version", elf_file({.owner = std::string("Tarvolem\0", 9), .program_descs = {"a" + nul}}),
       "refused: a program name without a version record"},
  };
  for (const Case& c : cases) EXPECT_EQ(program_of(c.bytes), c.program) << c.name;
  // A PE string table cut short inside its own block is refused, not read
  // past: the block claims more than the resource holds.
  std::string cut = pe_file({.programs = {"tarvolen"}});
  const std::size_t key = cut.find(std::string("S\0t\0r\0i\0n\0g\0F", 13));
  ASSERT_NE(key, std::string::npos);
  cut[key - 6] = '\xff';  // the StringFileInfo block's length, low byte
  cut[key - 5] = '\x7f';
  EXPECT_EQ(program_of(cut), "refused: a version resource block overruns the one that holds it");
}

// The shipped programs name themselves.
TEST(ReleaseVersion, TheShippedProgramsRecordTheirName) {
  for (const auto& [path, name] : {std::pair{test::tarvolen_path(), "tarvolen"},
                                   std::pair{std::string(TARVOLEN_SIGN_RELEASE), "tarvolen-sign-release"}}) {
    const auto record = read_release_version(as_bytes(bytes_of_file(path)));
    ASSERT_TRUE(record && *record) << path;
    EXPECT_EQ((*record)->program, name) << path;
  }
}

// The reader's cost follows the file, not its headers: 65,535 note headers
// over one 150 MiB region of zeros (sparse on disk; empty notes, 12 bytes
// each) are refused at once, read through the file services as the file in
// place is.
TEST(ReleaseVersion, ManyNoteHeadersOverOneLargeRegionAreRefusedAtOnce) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "crafted";
  std::string bytes = elf_file({.owner = std::string("GNU\0", 4), .note_headers = 65535});
  // Each header's segment: all of the file after the table.
  const std::uint64_t region = 157'286'400;
  for (std::uint64_t i = 0; i < 65535; ++i) {
    std::string size;
    test::put_number(size, region, 8);
    bytes.replace(64 + i * 56 + 32, 8, size);
    bytes.replace(64 + i * 56 + 40, 8, size);
  }
  test::write_file(file, bytes);
  std::filesystem::resize_file(file, 64 + 65535 * 56 + region);
  const auto read = read_version_in_place(real_file_services(), file);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "Cannot read the version record of the program in place " + display_path(file) + ": more than 256 notes");
}

}  // namespace
}  // namespace tarvolen
