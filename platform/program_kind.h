// What kind of program an executable file is, for the system that runs it:
// its file format with the header fields a loader insists on, and the
// machine its code is for. The updater compares a downloaded release's kind
// with that of the running program, since a file built for another system
// would leave the user with a program that no longer starts.
//
// Tests: through what the kind decides, the release's rules
// (tests/update/release_rules_test.cpp) and the shipped programs' own records
// (ReleaseVersion.TheShippedProgramsRecordTheirVersion,
// tests/update/release_version_test.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace tarvolen {

enum class ExecutableFormat { pe, elf };

enum class Machine { x86_64, x86, arm64, arm, other };

// ELF's OS ABI byte: System V (0) and GNU (3) are both what Linux runs.
inline constexpr std::uint8_t elf_os_abi_system_v = 0;
inline constexpr std::uint8_t elf_os_abi_gnu = 3;

struct ProgramKind {
  ExecutableFormat format;
  Machine machine;
  std::uint32_t machine_code = 0;  // the file's own code, for naming a machine of no other name
  bool wide = true;                // ELF class 64 / PE optional header PE32+ (not PE32)
  bool big_endian = false;         // ELF data encoding (PE is always little-endian)
  std::uint8_t os_abi = 0;         // ELF only

  // Linux runs an ELF file of either of its OS ABIs.
  bool runs_on_linux() const { return os_abi == elf_os_abi_system_v || os_abi == elf_os_abi_gnu; }

  bool operator==(const ProgramKind& other) const {
    const bool same_abi =
        format == ExecutableFormat::pe || os_abi == other.os_abi || (runs_on_linux() && other.runs_on_linux());
    return format == other.format && machine == other.machine &&
           (machine != Machine::other || machine_code == other.machine_code) && wide == other.wide &&
           big_endian == other.big_endian && same_abi;
  }
};

// "Windows x86-64", "Linux ARM64", "Linux machine 0x2b", and where the
// header says more than the machine: "32-bit Windows x86-64" (a PE32 file),
// "32-bit big-endian Linux ARM", "FreeBSD x86-64", "ELF OS ABI 97 x86-64".
std::string describe(const ProgramKind& kind);

// The kind of this running program, fixed when it was built: the machine
// the compiler targeted, and this system's executable format.
ProgramKind this_program_kind();

// This system's executable format: PE on Windows, ELF elsewhere.
ExecutableFormat native_executable_format();

}  // namespace tarvolen
