#include "update.h"

namespace tarvolen {

// Placeholder until the verified download lands.
Result<std::vector<std::uint8_t>> download_and_verify(const Updater&, const UpdateMetadata&, std::stop_token) {
  return fail("download not built");
}
std::string sha256_hex(std::span<const std::uint8_t>) { return {}; }
Result<void> verify_ed25519_signature(std::string_view, std::span<const std::uint8_t>, std::string_view) {
  return fail("verification not built");
}
bool digest_text_matches(std::string_view, std::string_view) { return false; }

}  // namespace tarvolen
