#include "platform/file_services.h"
#include "update.h"

namespace tarvolen {

// Placeholder until the swap lands.
Result<void> apply_update(const FileServices&, std::vector<std::uint8_t>, std::string) { return fail("swap not built"); }

}  // namespace tarvolen
