#include <windows.h>

#include <cstdint>

#include "platform/large_buffer.h"
#include "platform/os.h"
#include "platform/os_win32.h"

namespace tarvolen::large_buffer_os {

// Windows gives large pages only to holders of the lock-memory privilege and
// only committed in one piece, so the buffer uses ordinary pages, reserved
// once and committed as it fills.
Result<std::uint8_t*> reserve(std::size_t size) {
  void* address = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  if (address == nullptr) return last_os_failure();
  return static_cast<std::uint8_t*>(address);
}

Result<void> commit(std::uint8_t* address, std::size_t size) {
  if (VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    return last_os_failure();
  }
  return {};
}

void release(std::uint8_t* base, std::size_t) { VirtualFree(base, 0, MEM_RELEASE); }

}  // namespace tarvolen::large_buffer_os
