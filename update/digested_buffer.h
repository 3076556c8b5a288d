// The download's buffer, digested as it fills: each appended chunk goes into
// a running SHA-256, so the digest is ready with the last byte instead of
// costing a pass over the whole body afterwards.
//
// Where the machine has a second logical processor, a helper thread digests
// the bytes that have landed while the receiving thread takes in the next
// ones, so that a download takes about the longer of the transfer and the
// hashing rather than their sum. It reads the bytes where they lie: a
// LargeBuffer stays put within its reservation, and the bytes below its size
// never change, so nothing is copied and the memory in use stays that of the
// body. On one processor (or when no thread can be started) the receiving
// thread digests each chunk as it lands.
//
// Internal to the update component (download.cpp and its tests).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/large_buffer.h"
#include "update/crypto_functions.h"
#include "update/verify.h"

namespace tarvolen {

enum class Hashing {
  on_receiving_thread,
  on_helper_thread,
};

// On a helper thread where there is a second logical processor for it.
Hashing hashing_for_this_machine();

class DigestedBuffer {
 public:
  explicit DigestedBuffer(const CryptoLibraryResult& crypto, Hashing hashing = hashing_for_this_machine());
  DigestedBuffer(const DigestedBuffer&) = delete;
  DigestedBuffer& operator=(const DigestedBuffer&) = delete;
  // Stops the helper thread, mid-body or not, and joins it before the bytes
  // are released: a refused or cancelled download leaves nothing running.
  ~DigestedBuffer();

  // Reserves address space for `capacity` bytes (LargeBuffer::reserve);
  // before the first append.
  [[nodiscard]] Result<void> reserve(std::size_t capacity);

  // Appends the chunk (LargeBuffer::append) and has it digested. Past the
  // reservation the buffer moves: the helper first finishes what it has, so
  // it never reads bytes that are being moved.
  [[nodiscard]] Result<void> append(std::span<const std::uint8_t> chunk);

  std::size_t size() const { return bytes_.size(); }

  struct Digested {
    LargeBuffer bytes;
    // The digest text of every byte appended, or the digest step that
    // failed (which does not stop the appends: verification reports it).
    Result<std::string> sha256;
  };
  // Waits until every byte appended is digested and hands over the bytes
  // with their digest. Call once.
  [[nodiscard]] Digested finish();

 private:
  void start_helper();
  void helper_loop();
  void stop_helper(bool digest_the_rest);

  LargeBuffer bytes_;
  Sha256Stream digest_;  // the helper's alone while it runs
  Hashing hashing_;

  // Shared with the helper, under mutex_: the bytes that have landed
  // [0, landed_) at base_, and how many of them are digested.
  std::mutex mutex_;
  std::condition_variable landed_more_;    // the receiving thread's news: more bytes, or the end
  std::condition_variable digested_more_;  // the helper's news: it caught up
  const std::uint8_t* base_ = nullptr;
  std::size_t landed_ = 0;
  std::size_t digested_ = 0;
  bool ending_ = false;    // digest what has landed, then end
  bool stopping_ = false;  // end at once
  std::jthread helper_;    // last: it goes before what it reads
};

}  // namespace tarvolen
