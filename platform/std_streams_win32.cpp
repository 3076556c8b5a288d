#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/os.h"
#include "platform/os_win32.h"
#include "platform/std_streams.h"

namespace tarvolen {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

// The console whose mode enable_escape_sequences changed, and that mode.
std::atomic<HANDLE> changed_console{nullptr};
DWORD previous_mode = 0;

HANDLE handle_of(StdStream stream) {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Length of the longest prefix that does not end inside a UTF-8 sequence.
std::size_t complete_prefix(std::string_view bytes) {
  std::size_t n = bytes.size();
  // Look back over at most three continuation bytes for a lead byte.
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    auto b = static_cast<std::uint8_t>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    std::size_t need = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return back < need ? n - back : n;
  }
  return n;
}

// Bytes of an incomplete UTF-8 sequence held back per stream; callers hold
// that stream's lock.
std::string held_back[2];

Result<void> write_wide(HANDLE h, std::string& pending, std::string_view bytes) {
  pending.append(bytes);
  std::size_t ready = complete_prefix(pending);
  if (ready == 0) return {};
  // Invalid sequences become U+FFFD rather than failing the write.
  int n = MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(ready), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(ready), wide.data(), n);
  pending.erase(0, ready);
  std::wstring_view rest(wide);
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) {
      return last_os_failure();
    }
    // A write that reports success without taking a character would repeat forever.
    if (written == 0) return os_failure(ERROR_WRITE_FAULT);
    rest.remove_prefix(written);
  }
  return {};
}

}  // namespace

void prepare_standard_streams() {
  // A process started without standard handles gets null handles, which the
  // writes below treat as "discard"; nothing to reopen.
}

bool is_terminal(StdStream stream) { return is_console(handle_of(stream)); }

bool enable_escape_sequences() {
  HANDLE h = handle_of(StdStream::Out);
  DWORD mode = 0;
  // Not a console: the bytes go out unchanged, as on every other system.
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return true;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Older consoles refuse the flag, or take it without keeping it.
  DWORD now = 0;
  if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) || !GetConsoleMode(h, &now) ||
      !(now & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    SetConsoleMode(h, mode);
    return false;
  }
  // The console belongs to the shell that started us: leave it as we found it.
  previous_mode = mode;
  changed_console.store(h);
  std::atexit(restore_console_mode);
  return true;
}

void restore_console_mode() {
  if (HANDLE h = changed_console.exchange(nullptr)) SetConsoleMode(h, previous_mode);
}

Result<void> write_all(StdStream stream, std::string_view bytes) {
  HANDLE h = handle_of(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};  // no handle: discard
  if (is_console(h) && GetConsoleOutputCP() != CP_UTF8) {
    return write_wide(h, held_back[stream == StdStream::Out ? 0 : 1], bytes);
  }
  auto written = write_all(reinterpret_cast<NativeFile::Handle>(h),
                           std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace tarvolen
