/*
 * Holds the system-neutral half of the OS layer, built on primitives such as read_at, write_all
 * and create_new_file that each system implements. Reads go through one chunked loop, which the
 * whole-file read reuses; writing a new file runs create, write, optional flush and close, and
 * removes the name if a later step fails. The executable's path can be kept once in mutex-guarded
 * state, which later lookups prefer to asking the system again.
 */
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/file_services.h"  // display_path
#include "platform/os.h"

namespace tarvolen {

namespace detail {
// The system's half of write_new_file's clean-up (os_posix.cpp / os_win32.cpp).
void remove_native_file(const std::filesystem::path& path);
// The running executable's path as the system gives it now (os_posix.cpp /
// os_win32.cpp).
Result<std::filesystem::path> running_executable_path();
}  // namespace detail

namespace {

struct KeptExecutablePath {
  std::mutex mutex;
  std::optional<Result<std::filesystem::path>> path;  // nullopt: none kept
};

KeptExecutablePath& kept_executable_path() {
  static KeptExecutablePath kept;
  return kept;
}

}  // namespace

void keep_executable_path() {
  KeptExecutablePath& kept = kept_executable_path();
  const std::lock_guard lock(kept.mutex);
  // The first answer stays, a failure included: later calls change nothing, and executable_path
  // then returns that same failure.
  if (!kept.path) kept.path = detail::running_executable_path();
}

Result<std::filesystem::path> executable_path() {
  KeptExecutablePath& kept = kept_executable_path();
  {
    const std::lock_guard lock(kept.mutex);
    if (kept.path) return *kept.path;
  }
  return detail::running_executable_path();
}

Error os_error(OsErrorCode code) { return Error(error_code_of_os(code), os_error_text(code)); }

std::unexpected<Error> os_failure(OsErrorCode code) { return fail(os_error(code)); }

std::unexpected<Error> os_failure(std::string what, OsErrorCode code) { return fail(std::move(what), os_error(code)); }

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    // Self-assignment must be skipped, or the handle moved out here would be closed and lost.
    NativeFile previous(std::move(*this));  // closed at the end of this scope
    handle_ = std::exchange(other.handle_, invalid);
  }
  return *this;
}

Result<void> read_in_chunks(NativeFile::Handle handle, const std::function<bool(std::span<const std::uint8_t>)>& take) {
  std::vector<std::uint8_t> buffer(65536);
  for (std::uint64_t offset = 0;;) {
    auto n = read_at(handle, offset, buffer);
    if (!n) return std::unexpected(n.error());
    // An early stop by `take` counts as success, like the end of the file. The span points into
    // the reused buffer, so `take` must copy what it keeps.
    if (*n == 0 || !take(std::span(buffer.data(), *n))) return {};
    offset += *n;
  }
}

Result<std::vector<std::uint8_t>> read_to_end(NativeFile::Handle handle, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  auto read = read_in_chunks(handle, [&](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    // Passing the limit is no error: with limit 100, a 200-byte file comes back whole, so a size
    // above the limit tells the caller it was exceeded.
    return bytes.size() <= limit;
  });
  if (!read) return std::unexpected(read.error());
  return bytes;
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, FileAccess access,
                            NewFileFlush flush) {
  auto file = create_new_file(path, access);
  // Nothing is removed here, since the name may belong to a file that already existed.
  if (!file) return fail("cannot create " + display_path(path), std::move(file.error()));
  auto done = write_all(file->get(), bytes);
  if (done) done = flush == NewFileFlush::Flush ? file->flush_and_close() : file->close();
  if (!done) {
    // A partial file would pass for a whole one (and a key tool that refuses
    // to overwrite would refuse ever after): the name goes with the failure.
    *file = NativeFile();
    // The handle is closed first because Windows opens the file unshared and would refuse the
    // deletion.
    detail::remove_native_file(path);
    return fail("cannot write " + display_path(path), std::move(done.error()));
  }
  return {};
}

std::expected<std::filesystem::path, OsErrorCode> resolved_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(static_cast<OsErrorCode>(ec.value()));
  return resolved;
}

}  // namespace tarvolen
