#include "platform/file_services.h"

#include <optional>
#include <string>
#include <thread>

#include "platform/file_trust.h"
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

Result<std::vector<fs::path>> FileServices::list_directory(const fs::path& directory) const {
  std::error_code error;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename());
  }
  if (error) return os_failure(static_cast<OsErrorCode>(error.value()));
  return names;
}

Result<std::string> read_update_record(NativeFile::Handle file) {
  constexpr std::size_t longest_record = 64 * 1024;
  auto bytes = read_to_end(file, longest_record);
  if (!bytes) return os_failure(bytes.error());
  if (bytes->size() > longest_record) return std::string();
  return std::string(bytes->begin(), bytes->end());
}

namespace {

class NativeFileReader final : public FileReader {
 public:
  NativeFileReader(NativeFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    auto got = tarvolen::read_at(file_.get(), offset, out);
    if (!got) return os_failure(got.error());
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
  if (!size) return os_failure(size.error());
  return std::make_unique<NativeFileReader>(std::move(file), *size);
}

LockResult wait_for_update_lock(const fs::path& path, std::chrono::milliseconds wait, const std::stop_token& stop,
                                const std::function<Result<NativeFile>()>& open,
                                const std::function<std::expected<bool, OsErrorCode>(const NativeFile&)>& try_lock,
                                const std::function<std::unique_ptr<UpdateLock>(NativeFile)>& held) {
  const auto failed = [](Error error) { return std::unexpected(LockFailure{LockWaitEnd::failed, std::move(error)}); };
  const auto refused = [&](const std::string& why) {
    return failed(Error("refusing the update lock " + display_path(path) + ": " + why));
  };
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Why the wait ends now, if it does.
  const auto wait_over = [&]() -> std::optional<LockFailure> {
    if (stop.stop_requested()) return LockFailure{LockWaitEnd::stopped, Error(std::string(update_lock_wait_stopped))};
    if (std::chrono::steady_clock::now() >= deadline) {
      return LockFailure{LockWaitEnd::timed_out, Error("Another update of this program is in progress")};
    }
    return std::nullopt;
  };
  for (;;) {
    Result<NativeFile> file = open();
    if (!file) return failed(std::move(file.error()));
    // Checked before the lock is even tried: the file is not ours to touch.
    if (auto fault = lock_file_fault(file->get())) return refused(*fault);
    for (;;) {
      auto taken = try_lock(*file);
      if (!taken) return failed(os_failure("cannot lock " + display_path(path), taken.error()).error());
      if (*taken) break;
      if (auto over = wait_over()) return std::unexpected(std::move(*over));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A file renamed away (or replaced) while we waited on it excludes no
    // one who opens the name now: only the file at the name counts.
    const auto locked = file_identity(file->get());
    const auto named = file_identity(path);
    if (locked && named && *locked == *named) {
      // Links made while we waited count as much as those made before.
      if (auto fault = lock_file_fault(file->get())) return refused(*fault);
      return held(std::move(*file));
    }
    if (auto over = wait_over()) return std::unexpected(std::move(*over));
  }
}

fs::path sibling_path(const fs::path& file, std::string_view prefix, std::string_view suffix) {
  fs::path name(prefix);
  name += file.filename();
  name += suffix;
  return file.parent_path() / name;
}

fs::path update_lock_path(const fs::path& executable) {
  // A dot name, like the swap's temporary files: out of the way in a listing.
  return sibling_path(executable, ".", ".update.lock");
}

}  // namespace tarvolen
