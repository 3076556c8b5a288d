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

}  // namespace tarvolen
