#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_services.h"
#include "platform/os.h"
#include "platform/package_owner.h"

namespace tarvolen {

namespace {

using OwnedIdentity = std::pair<dev_t, ino_t>;

// The identities of the name itself and of the file it leads to; none for
// a name that holds nothing. Any other failure to look counts as an error.
std::expected<std::set<OwnedIdentity>, OsErrorCode> owned_identities(const char* path) {
  std::set<OwnedIdentity> found;
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return found;
    return std::unexpected(static_cast<OsErrorCode>(errno));
  }
  found.insert({st.st_dev, st.st_ino});
  if (S_ISLNK(st.st_mode) && stat(path, &st) == 0) found.insert({st.st_dev, st.st_ino});
  return found;
}

}  // namespace

Result<std::optional<std::string>> dpkg_package_owning(const std::filesystem::path& path,
                                                       const std::filesystem::path& info_dir) {
  const std::string shown = display_path(path);
  auto program = owned_identities(path.c_str());
  if (!program) return os_failure("cannot look at " + shown, program.error());
  if (program->empty()) return std::nullopt;

  std::error_code ec;
  if (!std::filesystem::exists(info_dir, ec)) {
    if (ec) return fail("cannot tell whether a package installed " + shown, Error(ec.message()));
    return std::nullopt;  // no dpkg on this system
  }
  // A listed path is looked at only when it ends in the program's name or
  // in the name of the file it leads to: a few stat calls, not one per
  // installed file.
  std::vector<std::string> suffixes{"/" + path.filename().string()};
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (!ec && target.filename() != path.filename()) suffixes.push_back("/" + target.filename().string());

  std::vector<std::filesystem::path> lists;
  for (std::filesystem::directory_iterator it(info_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".list") lists.push_back(it->path());
  }
  if (ec) return fail("cannot read dpkg's database " + display_path(info_dir), Error(ec.message()));

  for (const std::filesystem::path& list : lists) {
    const int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_failure("cannot read dpkg's file list " + display_path(list), last_os_error_code());
    NativeFile file(fd);
    auto bytes = read_to_end(file.get());
    if (!bytes) return os_failure("cannot read dpkg's file list " + display_path(list), bytes.error());
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
      bool candidate = false;
      for (const std::string& suffix : suffixes) candidate = candidate || line.ends_with(suffix);
      if (!candidate) continue;
      const std::string listed_path(line);
      auto listed = owned_identities(listed_path.c_str());
      // A listed file that cannot be looked at might be the program: no guess.
      if (!listed) {
        return os_failure("cannot look at " + display_path(listed_path) + ", which dpkg's package " +
                              list.stem().string() + " installed",
                          listed.error());
      }
      for (const OwnedIdentity& id : *listed) {
        if (program->contains(id)) return list.stem().string();
      }
    }
  }
  return std::nullopt;
}

Result<std::optional<std::string>> package_owning(const std::filesystem::path& path) {
  return dpkg_package_owning(path, "/var/lib/dpkg/info");
}

}  // namespace tarvolen
