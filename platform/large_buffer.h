// A growable byte buffer for one large body held in memory (the update
// download, up to 150 MiB).
//
// Its address space is reserved once and memory is committed as the bytes
// arrive, in large pages where the system offers them (Linux: transparent
// huge pages on request). An ordinary fresh allocation of that size pays a
// page fault for every 4 KiB on its first write, which cost more than the
// transfer itself. Where large pages are not offered the same buffer works
// with the system's ordinary pages.
//
// Pages are committed as they fill, so the memory in use follows the bytes
// held, whatever the reservation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace tarvolen {

class LargeBuffer {
 public:
  LargeBuffer() = default;  // empty, nothing reserved
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  ~LargeBuffer();

  // Reserves address space for `capacity` bytes; nothing is committed yet.
  // Fails with the system's description when the space is refused.
  [[nodiscard]] static Result<LargeBuffer> reserve(std::size_t capacity);

  // Appends the bytes, committing memory as needed. Past the reservation
  // the buffer moves to a larger one (a copy; the reservation is meant to
  // avoid it). Fails, leaving the buffer as it was, when the system refuses
  // memory; the error says how much and why.
  [[nodiscard]] Result<void> append(std::span<const std::uint8_t> bytes);

  const std::uint8_t* data() const { return base_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return reserved_; }
  const std::uint8_t* begin() const { return base_; }
  const std::uint8_t* end() const { return base_ + size_; }

 private:
  LargeBuffer(std::uint8_t* base, std::size_t reserved) : base_(base), reserved_(reserved) {}
  void release();

  std::uint8_t* base_ = nullptr;
  std::size_t reserved_ = 0;   // address space held
  std::size_t committed_ = 0;  // a prefix of it, usable
  std::size_t size_ = 0;       // bytes held
};

// The system's half, one file per system (large_buffer_posix.cpp,
// large_buffer_win32.cpp). Sizes are multiples of the granule.
namespace large_buffer_os {

// Commit steps: one x86-64 large page (2 MiB), so that each step can be
// backed by one.
inline constexpr std::size_t granule = 2 * 1024 * 1024;

// Address space for `size` bytes, aligned to the granule, not yet usable.
[[nodiscard]] Result<std::uint8_t*> reserve(std::size_t size);
// Makes [address, address + size) of a reservation readable and writable.
[[nodiscard]] Result<void> commit(std::uint8_t* address, std::size_t size);
// Gives back a whole reservation.
void release(std::uint8_t* base, std::size_t size);

}  // namespace large_buffer_os

}  // namespace tarvolen
