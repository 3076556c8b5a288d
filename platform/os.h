// Process-level operating-system services, and the one home of each OS
// idiom that the other platform files share: error codes and their text, the
// native file handle, the write-everything loop and the creation of a new
// file. One implementation per platform: os_posix.cpp and os_win32.cpp; the
// build picks one.
//
// Tests: tests/platform/os_posix_test.cpp (a new file whose write fails is
// removed) and os_win32_test.cpp (long path forms); the rest through the
// file services that use it (tests/platform/file_services_test.cpp) and the
// built program's own runs (tests/apps/cli_test.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tarvolen {

// The value of an environment variable as UTF-8; nullopt when it is unset or
// its value is not valid Unicode.
std::optional<std::string> env_var(const char* name);

// The process command line as UTF-8 arguments, the program path first
// (on Windows split from the wide command line by the system's rules).
std::vector<std::string> command_line_args(int argc, char** argv);

// Resolves the running executable's path and keeps it for the rest of the
// process; executable_path() gives it from then on. A program that may
// update itself calls this at the start of main, before any thread starts
// and so before any update: once an update has given the file's name to a
// newer release, the system describes the running image differently
// (Linux: "<path> (deleted)"). Only the first call resolves.
void keep_executable_path();

// The path that keep_executable_path() kept; in a process that has not kept
// one, the system's present answer (/proc/self/exe, GetModuleFileNameW).
[[nodiscard]] Result<std::filesystem::path> executable_path();

// ---- Errors ----------------------------------------------------------------

// A native error code: errno on POSIX, GetLastError()'s value on Windows.
// It stays inside platform/: every call below fails with an Error made by
// os_error, which carries the code's kind and the system's text.
using OsErrorCode = unsigned long;

// The calling thread's last error code.
OsErrorCode last_os_error_code();

// The system's description of a code, in one form on every system:
// "<text> (os error N)".
std::string os_error_text(OsErrorCode code);

// The kind of failure a native code is (ErrorCode): the one conversion per
// system (os_posix.cpp, os_win32.cpp), so that no caller outside platform/
// looks at errno or GetLastError values.
ErrorCode error_code_of_os(OsErrorCode code);

// A failure of the system: its kind (error_code_of_os) and its description.
Error os_error(OsErrorCode code);

// Failures whose message is that description; with `what`, the description
// is the cause of a message that says what was being done (which keeps its
// code).
std::unexpected<Error> os_failure(OsErrorCode code);
std::unexpected<Error> os_failure(std::string what, OsErrorCode code);
inline std::unexpected<Error> last_os_failure() { return os_failure(last_os_error_code()); }

// ---- Files -----------------------------------------------------------------

// An open native file (a descriptor on POSIX, a HANDLE on Windows), closed
// when it goes out of scope.
class NativeFile {
 public:
  using Handle = std::intptr_t;
  NativeFile() = default;
  explicit NativeFile(Handle handle) : handle_(handle) {}
  NativeFile(NativeFile&& other) noexcept : handle_(std::exchange(other.handle_, invalid)) {}
  NativeFile& operator=(NativeFile&& other) noexcept;
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;
  ~NativeFile();

  static constexpr Handle invalid = -1;
  bool valid() const { return handle_ != invalid; }
  Handle get() const { return handle_; }
  // Flushes the file to stable storage, then closes it; a file counts as
  // written only once both succeed.
  [[nodiscard]] Result<void> flush_and_close();
  // Closes the file, saying whether the system reported a failure.
  [[nodiscard]] Result<void> close();

 private:
  Handle handle_ = invalid;
};

// Writes every byte to an open handle (a file or a standard stream), going on
// after short writes and interruptions. A write that reports success without
// taking a byte is an error, since it would repeat forever.
[[nodiscard]] Result<void> write_all(NativeFile::Handle handle, std::span<const std::uint8_t> bytes);

// Makes `bytes` the whole content of an open file: it is cut to nothing,
// then written from its start.
[[nodiscard]] Result<void> replace_content(NativeFile::Handle handle, std::span<const std::uint8_t> bytes);

// Reads up to out.size() bytes at `offset` of an open file, whatever its
// position, going on after short reads and interruptions; returns how many
// were read, fewer only where the file ends.
[[nodiscard]] Result<std::size_t> read_at(NativeFile::Handle handle, std::uint64_t offset, std::span<std::uint8_t> out);

// The length of an open file, as it is now.
[[nodiscard]] Result<std::uint64_t> file_size(NativeFile::Handle handle);

// Reads an open file from its start to its end, whatever its position,
// handing each piece to `take` in order (read_at); `take` returns false to
// end the read early (a success).
[[nodiscard]] Result<void> read_in_chunks(NativeFile::Handle handle,
                                          const std::function<bool(std::span<const std::uint8_t>)>& take);

// The content of an open file, from its start to its end. Stops
// once more than `limit` bytes are in, so that a caller expecting a small
// file sees a longer one without reading all of it.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_to_end(
    NativeFile::Handle handle, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Which file a handle or a name refers to: the device (volume serial
// number) and the file's number on it. Two names are links to the same file
// exactly when their identities are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the open file.
[[nodiscard]] Result<FileIdentity> file_identity(NativeFile::Handle handle);

// The identity of what `path` names itself: a link at the name is not
// followed (its own identity is given).
[[nodiscard]] Result<FileIdentity> file_identity(const std::filesystem::path& path);

// A file as it is now: its identity, size and the times of its last write
// and of its last change of any kind (content, links, owner, mode), in
// nanoseconds. A file put at a name anew, or changed in place, gets
// another stamp; an answer about the file may be kept by it.
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what `path` names itself (a link is not followed). Windows
// has no use for one (nothing there keeps an answer by it): it fails with
// ERROR_NOT_SUPPORTED.
[[nodiscard]] Result<FileStamp> file_stamp(const std::filesystem::path& path);

// `path` with every link and "." or ".." on the way resolved; fails when
// it names nothing.
[[nodiscard]] std::expected<std::filesystem::path, OsErrorCode> resolved_path(const std::filesystem::path& path);

// Who may open a new file: what the directory gives by default, or its owner
// alone (POSIX mode 0600; Windows a protected access list for this user).
enum class FileAccess { Default, OwnerOnly };

// Creates `path` as a new, empty file open for writing: anything at the
// name, a planted link included, makes it fail; a link is never followed.
// Fails with the system's failure (os_error).
[[nodiscard]] Result<NativeFile> create_new_file(const std::filesystem::path& path,
                                                 FileAccess access = FileAccess::Default);

// Whether write_new_file flushes the file to stable storage itself, or
// leaves that to the caller's own flush after a last change (one flush then
// covers the bytes and that change).
enum class NewFileFlush { Flush, LeaveToCaller };

// Creates `path` as a new file (anything at the name, a planted link
// included, makes it fail; a link is never followed), writes every byte and
// flushes it to stable storage (unless told to leave that). A failure after
// the creation removes the file again, so no partial file is left behind.
// Fails with "cannot create <path>" (already_exists when the name is taken)
// or "cannot write <path>", the system's description as the cause.
[[nodiscard]] Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                          FileAccess access = FileAccess::Default,
                                          NewFileFlush flush = NewFileFlush::Flush);

}  // namespace tarvolen
