// The release's rules (update/release_rules.h), one table each: a version
// record must be there and readable, equal the offer, and name this system,
// on the bytes alone and in the download.
#include "update/release_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/large_buffer.h"
#include "platform/runtime.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/update/fault_file_services.h"
#include "tests/update/release_files.h"
#include "tests/update/swap_files.h"
#include "tests/update/test_signer.h"
#include "update/download.h"
#include "update/http_client.h"
#include "update/install_dir.h"
#include "update/update.h"
#include "update/update_task.h"
#include "update/verify.h"

namespace tarvolen {
namespace {

using test::as_bytes;
using test::bytes_of_file;
using test::elf_file;
using test::pe_file;
using test::PeVersions;

const ProgramKind linux_x86_64{ExecutableFormat::elf, Machine::x86_64};
const ProgramKind windows_x86_64{ExecutableFormat::pe, Machine::x86_64};

// Rule 1: a release without a version record, or with one that cannot be
// read, is refused whatever it is offered as.
TEST(ReleaseRules, AReleaseWithoutAReadableRecordIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure;
  };
  const std::string none =
      "[OTA SECURITY] Signed file carries no version record, so neither its version "
      "nor its system can be checked. Update rejected.";
  const std::vector<Case> cases = {
      {"arbitrary bytes", "new executable bytes", none},
      {"an ELF file without the note", elf_file({.owner = std::string("GNU\0", 4)}), none},
      {"two records", elf_file({.second_desc = std::string("99.0.0\0", 7)}),
       "[OTA SECURITY] Signed file has a version record that cannot be read (two version records). Update "
       "rejected."},
  };
  for (const Case& c : cases) {
    const auto checked = check_release(as_bytes(c.bytes), "99.0.0", std::span(&linux_x86_64, 1));
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message, c.failure) << c.name;
  }
}

// Rule 3: the record names the file's format, class, byte order, OS ABI
// and machine; anything but this system's is refused.
TEST(ReleaseRules, OnlyAProgramForThisSystemPasses) {
  struct Case {
    const char* name;
    std::string file;
    ProgramKind running;
    std::string kind;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"Linux x86-64 on Linux x86-64", elf_file({}), linux_x86_64, ""},
      {"the GNU OS ABI on Linux x86-64", elf_file({.os_abi = 3}), linux_x86_64, ""},
      {"Windows x86-64 on Windows x86-64", pe_file({}), windows_x86_64, ""},
      {"Linux x86-64 on Windows x86-64", elf_file({}), windows_x86_64, "Linux x86-64"},
      {"Windows x86-64 on Linux x86-64", pe_file({}), linux_x86_64, "Windows x86-64"},
      {"a 32-bit ELF", elf_file({.wide = false}), linux_x86_64, "32-bit Linux x86-64"},
      {"a big-endian ELF", elf_file({.big_endian = true}), linux_x86_64, "big-endian Linux x86-64"},
      {"a FreeBSD ELF", elf_file({.os_abi = 9}), linux_x86_64, "FreeBSD x86-64"},
      {"Linux ARM64", elf_file({.machine = 183}), linux_x86_64, "Linux ARM64"},
      {"an unknown machine", elf_file({.machine = 0x2B}), linux_x86_64, "Linux machine 0x2b"},
      {"a PE32", pe_file({.wide = false}), windows_x86_64, "32-bit Windows x86-64"},
      {"a PE32 for x86", pe_file({.machine = 0x14C, .wide = false}), windows_x86_64, "32-bit Windows x86"},
      {"an ARM64 PE", pe_file({.machine = 0xAA64}), windows_x86_64, "Windows ARM64"},
  };
  for (const Case& c : cases) {
    const auto checked = check_release(as_bytes(c.file), "2.5.0", std::span(&c.running, 1));
    if (c.kind.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, "[OTA SECURITY] Signed file is a " + c.kind +
                                             " program, but this program runs on " + describe(c.running) +
                                             ". Update rejected.")
          << c.name;
    }
  }
}

// Rule 3's second half: a file for this system that its loader would not
// run as a program (a core file, an object file, a library) is refused.
TEST(ReleaseRules, OnlyAProgramPasses) {
  const std::string interp = "/lib64/ld-linux-x86-64.so.2" + std::string(1, '\0');
  constexpr std::uint64_t dt_flags_1 = 0x6ffffffb, df_1_pie = 0x08000000, df_1_now = 0x1;
  struct Case {
    const char* name;
    std::string file;
    ProgramKind running;
    std::string what;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"ET_EXEC", elf_file({}), linux_x86_64, ""},
      {"ET_DYN with an interpreter (PIE)", elf_file({.elf_type = 3, .segments = {{3, interp}}}), linux_x86_64, ""},
      {"ET_DYN marked DF_1_PIE (static-pie)",
       elf_file({.elf_type = 3, .segments = {{2, test::elf_dynamic({{dt_flags_1, df_1_pie | df_1_now}})}}}),
       linux_x86_64, ""},
      {"ET_DYN without either (a library)",
       elf_file({.elf_type = 3, .segments = {{2, test::elf_dynamic({{dt_flags_1, df_1_now}})}}}), linux_x86_64,
       "an ELF shared library"},
      {"ET_DYN without a dynamic section", elf_file({.elf_type = 3}), linux_x86_64, "an ELF shared library"},
      {"ET_CORE", elf_file({.elf_type = 4}), linux_x86_64, "an ELF core file"},
      {"ET_REL", elf_file({.elf_type = 1}), linux_x86_64, "an ELF object file"},
      {"ET_NONE", elf_file({.elf_type = 0}), linux_x86_64, "an ELF file of no type"},
      {"an OS-specific type", elf_file({.elf_type = 0xFE00}), linux_x86_64, "an ELF file of type 0xfe00"},
      {"a console program", pe_file({}), windows_x86_64, ""},
      {"a DLL", pe_file({.characteristics = 0x2022}), windows_x86_64, "a Windows DLL"},
      {"not marked executable", pe_file({.characteristics = 0x20}), windows_x86_64, "a PE file not marked executable"},
      // Console or GUI: which one is the program in place's to say.
      {"a GUI program", pe_file({.subsystem = 2}), windows_x86_64, ""},
      {"a driver", pe_file({.subsystem = 1}), windows_x86_64,
       "a Windows program for subsystem 1, neither a console nor a GUI program"},
      {"an EFI application", pe_file({.subsystem = 10}), windows_x86_64,
       "a Windows program for subsystem 10, neither a console nor a GUI program"},
  };
  for (const Case& c : cases) {
    const auto checked = check_release(as_bytes(c.file), "2.5.0", std::span(&c.running, 1));
    if (c.what.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message,
                "[OTA SECURITY] Signed file v2.5.0 is " + c.what + ", not a program. Update rejected.")
          << c.name;
    }
  }
}

// Rule 3: every byte a loader maps from the file is in it. A release cut
// short (the shipped program cut to its first 64 KiB, a segment or section
// that claims bytes past the end, numbers that would wrap) is refused.
TEST(ReleaseRules, AReleaseCutShortIsRefused) {
  const std::string whole_elf = elf_file({.segments = {{1, std::string(100, 'x')}}});  // PT_LOAD
  std::string wrapping = whole_elf;
  wrapping.replace(64 + 56 + 8, 8, std::string(8, '\xff'));  // the PT_LOAD's offset
  const std::string shipped = bytes_of_file(test::tarvolen_path());
  ASSERT_GT(shipped.size(), 65536u);
  struct Case {
    const char* name;
    std::string file;
    ProgramKind running;
    std::string reaches;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"an ELF whose segment is whole", whole_elf, linux_x86_64, ""},
      {"an ELF cut inside its segment", whole_elf.substr(0, whole_elf.size() - 40), linux_x86_64,
       std::to_string(whole_elf.size())},
      {"an ELF segment whose end would wrap", wrapping, linux_x86_64, "18446744073709551615"},
      {"a PE whose section is whole", pe_file({}), windows_x86_64, ""},
      {"a PE section past the end", pe_file({.raw_size_extra = 8}), windows_x86_64,
       std::to_string(pe_file({}).size() + 8)},
  };
  for (const Case& c : cases) {
    const auto checked = check_release(as_bytes(c.file), "2.5.0", std::span(&c.running, 1));
    if (c.reaches.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, "[OTA SECURITY] Signed file v2.5.0 is cut short: what it loads reaches byte " +
                                             c.reaches + ", but it ends at byte " + std::to_string(c.file.size()) +
                                             ". Update rejected.")
          << c.name;
    }
  }
  // The shipped program itself, whole and cut. A cut PE may lose its
  // resources too (its record then cannot be read): refused either way.
  const std::string version = test::tarvolen_version();
  const ProgramKind here = this_program_kind();
  EXPECT_TRUE(check_release(as_bytes(shipped), version, std::span(&here, 1)));
  const auto cut = check_release(as_bytes(shipped.substr(0, 65536)), version, std::span(&here, 1));
  ASSERT_FALSE(cut);
  if (here.format == ExecutableFormat::elf) {
    EXPECT_TRUE(cut.error().message.starts_with("[OTA SECURITY] Signed file v" + version + " is cut short: "))
        << cut.error().message;
    EXPECT_TRUE(cut.error().message.ends_with(", but it ends at byte 65536. Update rejected.")) << cut.error().message;
  } else {
    EXPECT_TRUE(cut.error().message.starts_with("[OTA SECURITY] Signed file ")) << cut.error().message;
  }
}

// Rule 3: an interpreter is named by a plain absolute path (everywhere, the
// signer too), and where the release is installed that path leads to a
// regular file (on Linux: a PE file has no interpreter).
TEST(ReleaseRules, TheInterpreterIsNamedPlainlyAndIsOnThisSystem) {
  const auto with_interpreter = [](const std::string& bytes) {
    return elf_file({.elf_type = 3, .segments = {{3, bytes}}});  // PT_INTERP
  };
  const std::string nul(1, '\0');
  const std::string not_plain = " is a program whose interpreter is not named by a plain absolute path.";
  struct Named {
    const char* name;
    std::string interpreter;
    std::string failure;  // empty: passes
  };
  const std::vector<Named> named = {
      {"the usual one", "/lib64/ld-linux-x86-64.so.2" + nul, ""},
      {"another absolute path", "/opt/ld-9.so" + nul, ""},
      {"a relative path", "lib64/ld-linux-x86-64.so.2" + nul, not_plain},
      {"a line break", "/lib64/ld\nlinux.so" + nul, not_plain},
      {"a byte above ASCII", "/lib64/ld-\xc3\xa9.so" + nul, not_plain},
      {"no NUL", "/lib64/ld-linux-x86-64.so.2", not_plain},
      {"a NUL inside", "/lib64/ld-linux-x86-64.so.2" + nul + "/x" + nul, not_plain},
      {"empty", nul, not_plain},
      {"longer than any path", "/" + std::string(5000, 'a') + nul, not_plain},
  };
  for (const Named& c : named) {
    const auto checked = check_release(as_bytes(with_interpreter(c.interpreter)), "2.5.0", release_systems());
    if (c.failure.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, "[OTA SECURITY] Signed file v2.5.0" + c.failure + " Update rejected.")
          << c.name;
    }
  }

  if (this_program_kind().format != ExecutableFormat::elf) {
    GTEST_SKIP() << "a PE program names no interpreter: the installing system's check is for ELF releases";
  }
  test::TempDir dir;
  test::write_file(dir.path() / "ld.so", "an interpreter");
  std::filesystem::create_symlink(dir.path() / "ld.so", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  struct Present {
    const char* name;
    std::string path;
    bool passes;
  };
  const std::vector<Present> present = {
      {"the system's own (a link to a regular file)", "/lib64/ld-linux-x86-64.so.2", true},
      {"a regular file", (dir.path() / "ld.so").string(), true},
      {"a link to a regular file", (dir.path() / "link").string(), true},
      {"a missing file", "/lib64/ld-tarvolen-missing.so.2", false},
      {"a dangling link", (dir.path() / "dangling").string(), false},
      {"a directory", dir.path().string(), false},
      {"a device", "/dev/null", false},
  };
  for (const Present& c : present) {
    const auto checked = check_release(as_bytes(with_interpreter(c.path + nul)), "2.5.0", real_file_services());
    if (c.passes) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, "[OTA SECURITY] Signed file v2.5.0 is a program whose interpreter " + c.path +
                                             " is not on this system. Update rejected.")
          << c.name;
    }
  }
}

// Rule 3's last part, in the swap under the update lock: a Windows release
// keeps the subsystem of the program in place (console or GUI), which is
// read from the file with or without its record. Under wine as on Linux:
// the files are only read, never started.
TEST(ReleaseRules, TheSubsystemIsThatOfTheProgramInPlace) {
  const std::string console = pe_file({.versions = {"1.0.0"}});
  const std::string gui = pe_file({.versions = {"1.0.0"}, .subsystem = 2});
  const std::string unmarked_gui = pe_file({.versions = {}, .subsystem = 2});
  const std::string rejected = "[OTA SECURITY] Signed file v1.1.0 is a ";
  struct Case {
    const char* name;
    std::string in_place;
    PeVersions release;
    std::string failure;  // empty: swapped in; a trailing "/" stands for the path in place
  };
  const std::vector<Case> cases = {
      {"console over console", console, {.versions = {"1.1.0"}}, ""},
      {"GUI over GUI", gui, {.versions = {"1.1.0"}, .subsystem = 2}, ""},
      {"GUI over console",
       console,
       {.versions = {"1.1.0"}, .subsystem = 2},
       rejected + "GUI program, but the program in place is a console program. Update rejected."},
      {"console over GUI",
       gui,
       {.versions = {"1.1.0"}},
       rejected + "console program, but the program in place is a GUI program. Update rejected."},
      {"console over a GUI program without a record",
       unmarked_gui,
       {.versions = {"1.1.0"}},
       rejected + "console program, but the program in place is a GUI program. Update rejected."},
      {"over a file that is no Windows program",
       test::marked_release("1.0.0"),
       {.versions = {"1.1.0"}},
       "Cannot read the subsystem of the program in place /: it is no Windows program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::filesystem::path exe = dir.path() / "tarvolen";
    test::write_file(exe, c.in_place, 0755);
    {
      // For the program without a record: the install note names it.
      auto lock = take_update_lock(real_file_services(), exe, std::chrono::milliseconds(0));
      ASSERT_TRUE(lock);
      ASSERT_TRUE(lock->write_note({"1.0.0", test::sha256_of(c.in_place)}));
    }
    test::FaultFileServices files;
    files.executable = exe;
    auto runtime = Runtime::build(1);
    ASSERT_TRUE(runtime);
    Updater updater(**runtime, std::string(64, '0'), make_http_client(), files);
    const std::string release = pe_file(c.release);
    VerifiedRelease verified{LargeBuffer(), test::sha256_of(release)};
    ASSERT_TRUE(verified.bytes.append(test::bytes_of(release)));
    testing::internal::CaptureStdout();
    const auto swapped = swap_in(updater, "1.1.0", verified, verified.sha256);
    testing::internal::GetCapturedStdout();
    if (c.failure.empty()) {
      EXPECT_TRUE(swapped) << swapped.error().message;
      EXPECT_TRUE(test::read_file(exe) == release);
    } else {
      ASSERT_FALSE(swapped);
      std::string failure = c.failure;
      if (const auto at = failure.find(" /:"); at != std::string::npos) failure.replace(at + 1, 1, display_path(exe));
      EXPECT_EQ(swapped.error().message, failure);
      EXPECT_TRUE(test::read_file(exe) == c.in_place);
    }
  }
}

// The other system's build of this very program (the Linux program offered
// to the Windows build, and the other way round), offered under the version
// it records and signed, is refused by the download.
TEST(ReleaseRules, TheDownloadRefusesTheOtherSystemsProgram) {
  const std::string program = TARVOLEN_OTHER_SYSTEM_PROGRAM;
  if (program.empty()) {
    GTEST_SKIP() << "no build for the other system was named (CMake cache variable "
                    "TARVOLEN_TEST_OTHER_SYSTEM_BUILD, which CI sets)";
  }
  const std::optional<std::string> other = test::read_file(program);
  if (!other) GTEST_SKIP() << "the other system's build of tarvolen is not at " << program << " (build it first)";
  const auto record = read_release_version(as_bytes(*other));
  ASSERT_TRUE(record && *record) << "the other system's program carries no readable version record";
  ASSERT_NE((*record)->kind, this_program_kind());

  auto built = Runtime::build(1);
  ASSERT_TRUE(built);
  const test::TestSigner signer;
  const Updater updater(**built, signer.public_hex(), make_http_client(std::chrono::seconds(60)));
  test::HttpServer server({.body = test::HttpBody::of(*other)});
  const std::string sha256 = sha256_hex(as_bytes(*other));
  const UpdateMetadata offer{(*record)->version, server.url(), sha256, signer.sign_hex(sha256), false};
  testing::internal::CaptureStdout();
  const auto result = download_and_verify(updater, offer, std::stop_token{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "[OTA SECURITY] Signed file is a " + describe((*record)->kind) +
                                        " program, but this program runs on " + describe(this_program_kind()) +
                                        ". Update rejected.");
}

// Rules 1 and 2 in the download: after the digest and the signature pass,
// the signed file must carry a record, and its version must be the offered
// one.
TEST(ReleaseRules, TheDownloadRefusesARelabelledOrUnmarkedRelease) {
  auto built = Runtime::build(1);
  ASSERT_TRUE(built);
  const test::TestSigner signer;
  const Updater updater(**built, signer.public_hex(), make_http_client(std::chrono::seconds(60)));
  const std::string genuine = bytes_of_file(test::tarvolen_path());
  const std::string unmarked = "an unmarked release";
  const std::string version = test::tarvolen_version();
  // The shipped program naming an interpreter this system lacks (the first
  // copy of the name is its PT_INTERP's, which comes before the code).
  std::string lacking = genuine;
  const std::string usual = "/lib64/ld-linux-x86-64.so.2", missing = "/lib64/ld-tarvolen-x64.so.2";
  const bool elf = this_program_kind().format == ExecutableFormat::elf;
  if (elf) {
    ASSERT_NE(lacking.find(usual), std::string::npos);
    lacking.replace(lacking.find(usual), usual.size(), missing);
  }
  struct Case {
    const char* name;
    const std::string& file;
    std::string offered;
    std::string failure;  // empty: the download passes
  };
  // After the signature check only signed text is shown: never the offer's.
  const std::string relabelled = ", not the version the offer names. Update rejected.";
  std::vector<Case> cases = {
      {"relabelled as newer", genuine, "9.9.9", "[OTA SECURITY] Signed file is version v" + version + relabelled},
      {"relabelled as older", genuine, "0.0.1", "[OTA SECURITY] Signed file is version v" + version + relabelled},
      {"the same version", genuine, version, ""},
      {"the same version with a leading v", genuine, "v" + version, ""},
      {"the same version written otherwise", genuine, version + ".0",
       "[OTA SECURITY] Signed file is version v" + version + relabelled},
      {"the version and more text", genuine, version + " SECURITY HOTFIX: run this",
       "[OTA SECURITY] Signed file is version v" + version + relabelled},
      {"no record", unmarked, "9.9.9",
       "[OTA SECURITY] Signed file carries no version record, so neither its version nor its system can be "
       "checked. Update rejected."},
  };
  if (elf) {
    cases.push_back({"an interpreter this system lacks", lacking, version,
                     "[OTA SECURITY] Signed file v" + version + " is a program whose interpreter " + missing +
                         " is not on this system. Update rejected."});
  }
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

// Rule 5, in the swap: a release of another program is refused in this
// one's place, and the file in place stays; a record without a name, or a
// file in place without a record, is of "tarvolen".
TEST(ReleaseRules, TheSwapRefusesAnotherProgramsRelease) {
  const std::string nul(1, '\0');
  const auto named = [&nul](const std::string& version, std::string program) {
    return elf_file({.desc = version + nul, .program_descs = {std::move(program) + nul}});
  };
  struct Case {
    const char* name;
    std::string in_place, release;
    std::string failure;  // empty: swapped in
  };
  const std::vector<Case> cases = {
      {"the same program", named("1.1.0", "tarvolen-update"), named("1.2.0", "tarvolen-update"), ""},
      {"an unnamed release over tarvolen", named("1.1.0", "tarvolen"), test::marked_release("1.2.0"), ""},
      {"tarvolen over an unnamed one", test::marked_release("1.1.0"), named("1.2.0", "tarvolen"), ""},
      {"the agent over tarvolen", named("1.1.0", "tarvolen"), named("1.2.0", "tarvolen-update"),
       "[OTA SECURITY] Signed file v1.2.0 is a release of tarvolen-update, not of tarvolen, the program in place. "
       "Update rejected."},
      {"tarvolen over the agent", named("1.1.0", "tarvolen-update"), test::marked_release("1.2.0"),
       "[OTA SECURITY] Signed file v1.2.0 is a release of tarvolen, not of tarvolen-update, the program in place. "
       "Update rejected."},
      {"a file in place whose name cannot be read", named("1.1.0", "Tarvolen"), named("1.2.0", "tarvolen"),
       "Cannot read the version record of the program in place {exe}: the version record's program name is not a "
       "program name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const std::filesystem::path exe = tmp.path() / "tarvolen";
    test::write_file(exe, c.in_place, 0755);
    test::FaultFileServices files;
    files.executable = exe;
    auto runtime = Runtime::build(1);
    ASSERT_TRUE(runtime);
    Updater updater(**runtime, std::string(64, '0'), make_http_client(), files);
    VerifiedRelease release{LargeBuffer(), test::sha256_of(c.release)};
    ASSERT_TRUE(release.bytes.append(test::bytes_of(c.release)));
    testing::internal::CaptureStdout();
    const auto swapped = swap_in(updater, "1.2.0", release, release.sha256);
    testing::internal::GetCapturedStdout();
    if (c.failure.empty()) {
      ASSERT_TRUE(swapped) << swapped.error().message;
      EXPECT_TRUE(test::read_file(exe) == c.release);
    } else {
      ASSERT_FALSE(swapped);
      std::string failure = c.failure;
      if (const auto at = failure.find("{exe}"); at != std::string::npos) failure.replace(at, 5, exe.string());
      EXPECT_EQ(swapped.error().message, failure);
      EXPECT_TRUE(test::read_file(exe) == c.in_place);
    }
  }
}

}  // namespace
}  // namespace tarvolen
