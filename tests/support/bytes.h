// A text's bytes, as the digest and signature calls take them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvolen::test {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tarvolen::test
