#include "platform/large_buffer.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace tarvolen {

namespace {

namespace os = large_buffer_os;

// `size` rounded up to the granule, or 0 when that does not fit.
std::size_t round_to_granule(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - (os::granule - 1)) return 0;
  return (size + os::granule - 1) / os::granule * os::granule;
}

Error refused(std::size_t size, Error why) {
  return Error("cannot hold " + std::to_string(size) + " bytes in memory", std::move(why));
}

}  // namespace

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    reserved_ = std::exchange(other.reserved_, 0);
    committed_ = std::exchange(other.committed_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

LargeBuffer::~LargeBuffer() { release(); }

void LargeBuffer::release() {
  if (base_ != nullptr) os::release(base_, reserved_);
  base_ = nullptr;
  reserved_ = committed_ = size_ = 0;
}

Result<LargeBuffer> LargeBuffer::reserve(std::size_t capacity) {
  if (capacity == 0) return LargeBuffer();
  const std::size_t rounded = round_to_granule(capacity);
  // A size so close to the address space's end that it cannot be rounded up
  // could never be reserved either.
  if (rounded == 0) return std::unexpected(refused(capacity, Error("the size is beyond the address space")));
  auto base = os::reserve(rounded);
  if (!base) return std::unexpected(refused(capacity, std::move(base.error())));
  return LargeBuffer(*base, rounded);
}

Result<void> LargeBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > std::numeric_limits<std::size_t>::max() - size_) {
    return fail("cannot hold more than " + std::to_string(std::numeric_limits<std::size_t>::max()) + " bytes");
  }
  const std::size_t needed = size_ + bytes.size();
  if (needed > reserved_) {
    // Twice the space, so that a run of such appends copies little overall.
    const std::size_t wanted = needed > reserved_ * 2 ? needed : reserved_ * 2;
    auto larger = reserve(wanted);
    if (!larger) return std::unexpected(std::move(larger.error()));
    if (auto kept = larger->append(std::span<const std::uint8_t>(base_, size_)); !kept) return kept;
    *this = std::move(*larger);
  }
  if (needed > committed_) {
    const std::size_t target = round_to_granule(needed);
    if (auto done = os::commit(base_ + committed_, target - committed_); !done) {
      return std::unexpected(refused(needed, std::move(done.error())));
    }
    committed_ = target;
  }
  std::memcpy(base_ + size_, bytes.data(), bytes.size());
  size_ = needed;
  return {};
}

}  // namespace tarvolen
