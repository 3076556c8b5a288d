#include <sys/mman.h>

#include <cstdint>

#include "platform/large_buffer.h"
#include "platform/os.h"

namespace tarvolen::large_buffer_os {

Result<std::uint8_t*> reserve(std::size_t size) {
  // Inaccessible until committed, so that a system that counts committed
  // memory (strict overcommit) refuses at a commit, as an error, rather than
  // at a later write. One granule more, to start on a granule boundary.
  const std::size_t mapped = size + granule;
  void* address = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return last_os_failure();
  auto* start = static_cast<std::uint8_t*>(address);
  const auto offset = reinterpret_cast<std::uintptr_t>(start) % granule;
  const std::size_t head = offset == 0 ? 0 : granule - offset;
  if (head != 0) munmap(start, head);
  munmap(start + head + size, granule - head);
  // Large pages where the kernel offers them on request; without them
  // (EINVAL) the mapping works with ordinary pages.
  (void)madvise(start + head, size, MADV_HUGEPAGE);
  return start + head;
}

Result<void> commit(std::uint8_t* address, std::size_t size) {
  if (mprotect(address, size, PROT_READ | PROT_WRITE) != 0) return last_os_failure();
  return {};
}

void release(std::uint8_t* base, std::size_t size) { munmap(base, size); }

}  // namespace tarvolen::large_buffer_os
