#include "update.h"

namespace tarvolen {

// Placeholder until the offer reader lands.
Result<std::optional<UpdateMetadata>> parse_update_metadata(std::string_view) { return fail("offer reader not built"); }
bool is_newer_version(std::string_view, std::string_view) { return false; }
bool is_allowed_download_url(std::string_view) { return false; }

}  // namespace tarvolen
