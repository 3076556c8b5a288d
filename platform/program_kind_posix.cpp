#include "platform/program_kind.h"

namespace tarvolen {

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
  return ProgramKind{ExecutableFormat::elf, machine};
}

}  // namespace tarvolen
