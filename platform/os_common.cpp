#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/os.h"

namespace tarvolen {

namespace detail {
// The system's halves of write_new_file (os_posix.cpp / os_win32.cpp).
std::expected<NativeFile, OsErrorCode> create_new_native_file(const std::filesystem::path& path, FileAccess access);
void remove_native_file(const std::filesystem::path& path);
}  // namespace detail

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > bytes.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<std::uint8_t>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

std::unexpected<Error> os_failure(OsErrorCode code) { return fail(os_error_text(code)); }

std::unexpected<Error> os_failure(std::string what, OsErrorCode code) {
  return fail(std::move(what), Error(os_error_text(code)));
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    NativeFile previous(std::move(*this));  // closed at the end of this scope
    handle_ = std::exchange(other.handle_, invalid);
  }
  return *this;
}

std::expected<void, NewFileFailure> write_new_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes, FileAccess access) {
  auto file = detail::create_new_native_file(path, access);
  if (!file) return std::unexpected(NewFileFailure{NewFileFailure::Step::Create, file.error()});
  auto done = write_all(file->get(), bytes);
  if (done) done = file->flush_and_close();
  if (!done) {
    // A partial file would pass for a whole one (and a key tool that refuses
    // to overwrite would refuse ever after): the name goes with the failure.
    *file = NativeFile();
    detail::remove_native_file(path);
    return std::unexpected(NewFileFailure{NewFileFailure::Step::Write, done.error()});
  }
  return {};
}

}  // namespace tarvolen
