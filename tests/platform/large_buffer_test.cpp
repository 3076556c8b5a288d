#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tarvolen {
namespace {

constexpr std::size_t mib = 1024 * 1024;

std::vector<std::uint8_t> pattern(std::size_t size, std::size_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) % 251);
  return bytes;
}

// Appends across commit steps (2 MiB) and past the reservation keep every
// byte in order.
TEST(LargeBuffer, HoldsWhatIsAppendedAcrossCommitStepsAndPastItsReservation) {
  struct Case {
    const char* name;
    std::size_t reserved;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {"nothing reserved", 0, {1, 3 * mib}},
      {"within one step", 4 * mib, {10, 1000, 1}},
      {"across steps", 5 * mib, {2 * mib - 1, 2, 2 * mib, mib / 2}},
      {"past the reservation", 3 * mib, {3 * mib, 1, 5 * mib + 7}},
  };
  for (const Case& c : cases) {
    auto buffer = LargeBuffer::reserve(c.reserved);
    ASSERT_TRUE(buffer) << c.name;
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const std::vector<std::uint8_t> chunk = pattern(c.chunks[i], i);
      ASSERT_TRUE(buffer->append(chunk)) << c.name;
      expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_GE(buffer->capacity(), buffer->size()) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(buffer->begin(), buffer->end()), expected) << c.name;

    LargeBuffer moved = std::move(*buffer);
    EXPECT_EQ(moved.size(), expected.size()) << c.name;
    EXPECT_TRUE(buffer->empty()) << c.name;
  }
}

// Address space the system cannot give fails with the size and the system's
// reason, not with an exception or a crash.
// A size whose rounding up to the commit step overflows is refused the same
// way, never an empty "success" that a later append would copy through.
TEST(LargeBuffer, ARefusedReservationFailsNamingTheSizeAndTheCause) {
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 4;
  for (const std::size_t size : {huge, std::numeric_limits<std::size_t>::max(),
                                 std::numeric_limits<std::size_t>::max() - large_buffer_os::granule + 2}) {
    SCOPED_TRACE(size);
    auto buffer = LargeBuffer::reserve(size);
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error().message, "cannot hold " + std::to_string(size) + " bytes in memory");
    ASSERT_TRUE(buffer.error().cause);
    EXPECT_FALSE(buffer.error().cause->message.empty());
  }

  // Growing past the reservation to such a size fails the same way and
  // leaves the buffer as it was.
  auto small = LargeBuffer::reserve(16);
  ASSERT_TRUE(small);
  ASSERT_TRUE(small->append(pattern(16, 0)));
  const std::uint8_t one = 1;
  const std::span<const std::uint8_t> too_long(&one, huge);  // never read: the reservation fails first
  const Result<void> appended = small->append(too_long);
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().message.starts_with("cannot hold ")) << appended.error().message;
  EXPECT_EQ(std::vector<std::uint8_t>(small->begin(), small->end()), pattern(16, 0));
}

}  // namespace
}  // namespace tarvolen
