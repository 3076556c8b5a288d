#include "platform/program_kind.h"

#include <cstdio>

namespace tarvolen {

std::string describe(const ProgramKind& kind) {
  std::string text = kind.format == ExecutableFormat::pe ? "Windows " : "Linux ";
  switch (kind.machine) {
    case Machine::x86_64:
      return text + "x86-64";
    case Machine::x86:
      return text + "x86";
    case Machine::arm64:
      return text + "ARM64";
    case Machine::arm:
      return text + "ARM";
    case Machine::other:
      break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(kind.machine_code));
  return text + "machine " + code;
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
  return ProgramKind{native_executable_format(), machine};
}

}  // namespace tarvolen
