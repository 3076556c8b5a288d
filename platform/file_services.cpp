#include "platform/file_services.h"

#include <optional>
#include <string>

#include "platform/os.h"

namespace tarvolen {

namespace fs = std::filesystem;

Result<void> write_new_private_file(const fs::path& path, std::string_view text) {
  auto written = write_new_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                FileAccess::OwnerOnly);
  if (written) return {};
  // Only the creation can find the name taken.
  if (written.error().code == ErrorCode::already_exists) {
    return fail(ErrorCode::already_exists, "refusing to overwrite existing file " + display_path(path));
  }
  return written;
}

Result<std::vector<fs::path>> FileServices::list_directory(const fs::path& directory) const {
  std::error_code error;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename());
  }
  if (error) return os_failure(static_cast<OsErrorCode>(error.value()));
  return names;
}

FileKind FileServices::kind_of_target(const fs::path& path) const {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return FileKind::missing;
  if (error) return FileKind::other;
  if (status.type() == fs::file_type::regular) return FileKind::regular;
  if (status.type() == fs::file_type::directory) return FileKind::directory;
  return FileKind::other;
}

namespace {

class NativeFileReader final : public FileReader {
 public:
  NativeFileReader(NativeFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    auto got = tarvolen::read_at(file_.get(), offset, out);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got < out.size()) {
      return fail("the file ended at byte " + std::to_string(offset + *got) + ", before the " +
                  std::to_string(out.size()) + " bytes at offset " + std::to_string(offset) +
                  ": it changed while it was read");
    }
    return {};
  }

 private:
  NativeFile file_;
  std::uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<FileReader>> make_file_reader(NativeFile file) {
  auto size = file_size(file.get());
  if (!size) return std::unexpected(std::move(size.error()));
  return std::make_unique<NativeFileReader>(std::move(file), *size);
}

Result<FileIdentity> copy_to_private_file(NativeFile::Handle from, const fs::path& target, NewFileFlush flush) {
  auto created = create_new_file(target, FileAccess::OwnerOnly);
  if (!created) return std::unexpected(std::move(created.error()));
  NativeFile out = std::move(*created);
  const auto identity = file_identity(out.get());
  std::optional<Error> write_failure;
  auto read = read_in_chunks(from, [&](std::span<const std::uint8_t> chunk) {
    if (auto written = write_all(out.get(), chunk); !written) write_failure = written.error();
    return !write_failure;
  });
  auto closed = flush == NewFileFlush::Flush ? out.flush_and_close() : out.close();
  std::optional<Error> failure = !identity       ? identity.error()
                                 : !read         ? read.error()
                                 : write_failure ? *write_failure
                                 : !closed       ? closed.error()
                                                 : std::optional<Error>();
  if (!failure) return *identity;
  std::error_code ignored;
  fs::remove(target, ignored);
  return fail(std::move(*failure));
}

}  // namespace tarvolen
