// What kind of program an executable file is, for the system that runs it:
// its file format and the machine its code is for. The updater compares a
// downloaded release's kind with that of the running program, since a file
// built for another system would leave the user with a program that no
// longer starts.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolen {

enum class ExecutableFormat { pe, elf };

enum class Machine { x86_64, x86, arm64, arm, other };

struct ProgramKind {
  ExecutableFormat format;
  Machine machine;
  std::uint32_t machine_code = 0;  // the file's own code, for naming a machine of no other name
  bool operator==(const ProgramKind& other) const {
    return format == other.format && machine == other.machine &&
           (machine != Machine::other || machine_code == other.machine_code);
  }
};

// "Windows x86-64", "Linux ARM64", "Linux machine 0x2b": the system that
// runs the format (PE: Windows, ELF: Linux) and the machine.
std::string describe(const ProgramKind& kind);

// The kind of this running program, fixed when it was built: the machine
// the compiler targeted, and this system's executable format.
ProgramKind this_program_kind();

// This system's executable format (program_kind_posix.cpp / program_kind_win32.cpp).
ExecutableFormat native_executable_format();

}  // namespace tarvolen
