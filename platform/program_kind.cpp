#include "platform/program_kind.h"

#include <cstdio>

namespace tarvolen {

namespace {

std::string machine_name(const ProgramKind& kind) {
  switch (kind.machine) {
    case Machine::x86_64:
      return "x86-64";
    case Machine::x86:
      return "x86";
    case Machine::arm64:
      return "ARM64";
    case Machine::arm:
      return "ARM";
    case Machine::other:
      break;
  }
  char code[24];
  std::snprintf(code, sizeof code, "machine 0x%x", static_cast<unsigned>(kind.machine_code));
  return code;
}

// The system an ELF file's OS ABI names (the common ones by name).
std::string elf_system(std::uint8_t os_abi) {
  switch (os_abi) {
    case elf_os_abi_system_v:
    case elf_os_abi_gnu:
      return "Linux";
    case 2:
      return "NetBSD";
    case 6:
      return "Solaris";
    case 9:
      return "FreeBSD";
    case 12:
      return "OpenBSD";
    default:
      return "ELF OS ABI " + std::to_string(os_abi);
  }
}

}  // namespace

std::string describe(const ProgramKind& kind) {
  std::string text;
  if (!kind.wide) text += "32-bit ";
  if (kind.big_endian) text += "big-endian ";
  text += kind.format == ExecutableFormat::pe ? "Windows" : elf_system(kind.os_abi);
  return text + " " + machine_name(kind);
}

ProgramKind this_program_kind() {
  // The compiler's target is the machine this program's code is for.
#if defined(__x86_64__) || defined(_M_X64)
  constexpr Machine machine = Machine::x86_64;
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr Machine machine = Machine::arm64;
#elif defined(__i386__) || defined(_M_IX86)
  constexpr Machine machine = Machine::x86;
#elif defined(__arm__) || defined(_M_ARM)
  constexpr Machine machine = Machine::arm;
#else
  constexpr Machine machine = Machine::other;
#endif
  constexpr bool wide = sizeof(void*) == 8;
  return ProgramKind{native_executable_format(), machine, 0, wide, false, elf_os_abi_system_v};
}

ExecutableFormat native_executable_format() {
#ifdef _WIN32
  return ExecutableFormat::pe;
#else
  return ExecutableFormat::elf;
#endif
}

}  // namespace tarvolen
