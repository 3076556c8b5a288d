#include "platform/program_kind.h"

namespace tarvolen {

ExecutableFormat native_executable_format() { return ExecutableFormat::pe; }

}  // namespace tarvolen
