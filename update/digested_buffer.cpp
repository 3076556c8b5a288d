#include "update/digested_buffer.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/large_buffer.h"

namespace tarvolen {

namespace {

// The most the helper digests between two looks at a stop request: a
// cancelled download waits at most this long for it (well under a
// millisecond).
constexpr std::size_t helper_piece = 1024 * 1024;

}  // namespace

Hashing hashing_for_this_machine() {
  return std::thread::hardware_concurrency() >= 2 ? Hashing::on_helper_thread : Hashing::on_receiving_thread;
}

DigestedBuffer::DigestedBuffer(const CryptoLibraryResult& crypto, Hashing hashing)
    : digest_(crypto), hashing_(hashing) {}

DigestedBuffer::~DigestedBuffer() { stop_helper(false); }

Result<void> DigestedBuffer::reserve(std::size_t capacity) {
  auto reserved = LargeBuffer::reserve(capacity);
  if (!reserved) return std::unexpected(std::move(reserved.error()));
  bytes_ = std::move(*reserved);
  return {};
}

Result<void> DigestedBuffer::append(std::span<const std::uint8_t> chunk) {
  if (chunk.empty()) return {};
  if (hashing_ == Hashing::on_helper_thread && !helper_.joinable()) start_helper();
  if (hashing_ == Hashing::on_receiving_thread) {
    if (auto appended = bytes_.append(chunk); !appended) return appended;
    digest_.update(chunk);
    return {};
  }

  if (bytes_.size() + chunk.size() > bytes_.capacity()) {
    // The append moves the bytes: the helper must be done reading them.
    std::unique_lock lock(mutex_);
    digested_more_.wait(lock, [&] { return digested_ == landed_; });
  }
  if (auto appended = bytes_.append(chunk); !appended) return appended;
  {
    std::lock_guard lock(mutex_);
    base_ = bytes_.data();
    landed_ = bytes_.size();
  }
  landed_more_.notify_one();
  return {};
}

DigestedBuffer::Digested DigestedBuffer::finish() {
  stop_helper(true);
  return Digested{std::move(bytes_), digest_.finish()};
}

void DigestedBuffer::start_helper() {
  try {
    helper_ = std::jthread([this] { helper_loop(); });
  } catch (const std::system_error&) {
    // No thread to be had: the receiving thread digests, as on one core.
    hashing_ = Hashing::on_receiving_thread;
  }
}

void DigestedBuffer::helper_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (digested_ < landed_) {
      // Bytes below landed_ are final, and the buffer does not move while
      // any of them wait to be digested (append waits first).
      const std::span<const std::uint8_t> piece(base_ + digested_, std::min(landed_ - digested_, helper_piece));
      lock.unlock();
      digest_.update(piece);
      lock.lock();
      digested_ += piece.size();
      if (digested_ == landed_) digested_more_.notify_one();
      continue;
    }
    if (ending_) return;
    landed_more_.wait(lock);
  }
}

void DigestedBuffer::stop_helper(bool digest_the_rest) {
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    (digest_the_rest ? ending_ : stopping_) = true;
  }
  landed_more_.notify_one();
  helper_.join();
  hashing_ = Hashing::on_receiving_thread;
}

}  // namespace tarvolen
