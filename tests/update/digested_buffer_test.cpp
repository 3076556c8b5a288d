// The download's buffer digests what it holds, on the receiving thread or on
// a helper, whatever the chunks and whether or not the buffer has to move.
#include "update/digested_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/update/swap_files.h"

namespace tarvolen {
namespace {

// `size` bytes that differ from one position to the next.
std::string varied(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2'654'435'761u) >> 11);
  return bytes;
}

struct Arrival {  // how the bytes arrive
  const char* what;
  std::size_t reserved;  // 0: nothing reserved, the first append reserves
  std::vector<std::size_t> chunks;
};

TEST(DigestedBuffer, DigestsEveryByteItHoldsOnEitherThread) {
  const std::vector<Arrival> feeds = {
      {"nothing", 1024, {}},
      {"one chunk", 1024, {1000}},
      // Ragged sizes, as a transfer gives them; the helper sees some at once.
      {"many chunks within the reservation", 3'200'000, {1, 16'384, 524'288, 7, 65'535, 2'000'000, 500'000}},
      // Past the reservation the bytes move to a larger one, more than once.
      {"chunks past the reservation", 100'000, {60'000, 60'000, 300'000, 1'500'000, 3, 2'500'000}},
      {"nothing reserved", 0, {70'000, 4'000'000}},
  };
  for (const Hashing hashing : {Hashing::on_receiving_thread, Hashing::on_helper_thread}) {
    for (const Arrival& feed : feeds) {
      SCOPED_TRACE(std::string(feed.what) +
                   (hashing == Hashing::on_helper_thread ? ", helper thread" : ", receiving thread"));
      std::size_t total = 0;
      for (std::size_t n : feed.chunks) total += n;
      const std::string bytes = varied(total);

      DigestedBuffer buffer(crypto_library(), hashing);
      if (feed.reserved != 0) {
        ASSERT_TRUE(buffer.reserve(feed.reserved));
      }
      std::size_t at = 0;
      for (std::size_t n : feed.chunks) {
        ASSERT_TRUE(buffer.append(test::bytes_of(bytes.substr(at, n))));
        at += n;
      }
      DigestedBuffer::Digested done = buffer.finish();

      ASSERT_TRUE(done.sha256) << done.sha256.error().message;
      EXPECT_EQ(*done.sha256, test::sha256_of(bytes));
      EXPECT_TRUE(std::string(done.bytes.begin(), done.bytes.end()) == bytes);
    }
  }
}

// A digest that cannot be computed does not stop the download: the bytes are
// all held, and the failure comes out with them for verification to report.
TEST(DigestedBuffer, AFailedDigestLetsTheBytesThroughAndSaysWhy) {
  const CryptoLibraryResult missing = std::unexpected(Error("cannot open libcrypto"));
  for (const Hashing hashing : {Hashing::on_receiving_thread, Hashing::on_helper_thread}) {
    DigestedBuffer buffer(missing, hashing);
    ASSERT_TRUE(buffer.reserve(4096));
    ASSERT_TRUE(buffer.append(test::bytes_of("the release")));
    DigestedBuffer::Digested done = buffer.finish();

    EXPECT_EQ(std::string(done.bytes.begin(), done.bytes.end()), "the release");
    ASSERT_FALSE(done.sha256);
    EXPECT_EQ(done.sha256.error().message, "cannot open libcrypto");
  }
}

}  // namespace
}  // namespace tarvolen
