// Well-formed UTF-8: the one check that every reader of outside text uses.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvolen {

// Length of the well-formed UTF-8 sequence at text[i] (i < text.size()), or 0
// when it is not one (truncated, overlong, a surrogate, or above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// True when all of `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tarvolen
