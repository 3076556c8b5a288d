// Windows helpers shared by the platform's *_win32.cpp files: UTF-8 <->
// UTF-16 text, the long-path form of a path, and the retry of file calls
// that another process holds up for a moment.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarvolen {

// Strict conversions: nullopt when the input is not valid UTF-8 / UTF-16.
inline std::optional<std::wstring> utf8_to_wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::optional<std::string> wide_to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Frees what a Windows call allocated with LocalAlloc, for a unique_ptr.
struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// "S-1-5-21-…": the user this process runs as, in the text form of a SID;
// or the system's failure (os_error).
[[nodiscard]] Result<std::wstring> current_user_sid_text();

// The form of `path` to hand to the file APIs: an absolute path gets the
// "\\?\" prefix ("\\?\UNC\" for a share), which lifts the 260-character
// limit whatever the system's long-path setting; such a path is taken
// literally, so it is made normal (backslashes, no "." or "..") first.
// Relative paths are passed as they are.
std::wstring long_path(const std::filesystem::path& path);

// Runs `call` (a file call returning nonzero on success, with the reason in
// GetLastError) on the files named `names` (long_path forms) until it
// succeeds or fails for another reason than a file held by someone else for
// a moment: a sharing or lock violation, or access denied where a hold can
// cause it (an antivirus scanner or indexer that opens a new file, a file
// whose deletion is pending). Access denied on a directory, a read-only
// file, or a name where nothing exists (the folder refuses) fails at once.
// Retries back off and end after held_file_retry_bound (file_services.h);
// then the last failure stands, with GetLastError set to its code.
template <class Call>
BOOL retry_while_held(std::initializer_list<const wchar_t*> names, Call&& call);

// The bookkeeping of retry_while_held, outside the template. It looks at
// the raw code, not at error_code_of_os: the retry runs inside the call,
// before any Error exists, and access denied counts as a hold only for some
// files.
bool held_by_another(DWORD error, std::initializer_list<const wchar_t*> names);
bool wait_before_retry(unsigned attempt);  // false when the bound is spent

template <class Call>
BOOL retry_while_held(std::initializer_list<const wchar_t*> names, Call&& call) {
  for (unsigned attempt = 0;; ++attempt) {
    if (call()) return TRUE;
    const DWORD error = GetLastError();
    if (!held_by_another(error, names) || !wait_before_retry(attempt)) {
      SetLastError(error);
      return FALSE;
    }
  }
}

}  // namespace tarvolen
