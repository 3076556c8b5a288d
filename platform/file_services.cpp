#include "platform/file_services.h"

#include "platform/os.h"

namespace tarvolen {

namespace fs = std::filesystem;

Result<void> write_new_private_file(const fs::path& path, std::string_view text) {
  auto written = write_new_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                FileAccess::OwnerOnly);
  if (written) return {};
  if (written.error().already_exists()) return fail("refusing to overwrite existing file " + display_path(path));
  const char* what = written.error().step == NewFileFailure::Step::Create ? "cannot create " : "cannot write ";
  return os_failure(what + display_path(path), written.error().code);
}

fs::path update_lock_path(const fs::path& executable) {
  // A dot name, like the swap's temporary files: out of the way in a listing.
  fs::path name = executable.filename();
  name += ".update.lock";
  return executable.parent_path() / (fs::path(".") += name);
}

}  // namespace tarvolen
