// JSON read as the offer reader reads it, for the update component's other
// documents (the feed, update/feed.h): a duplicate key anywhere is refused
// the moment it arrives (a DOM parse keeps the last of two, and another
// reader of the same bytes might keep the first), nesting deeper than 128
// levels is refused, and the whole text is read, a NUL byte included.
// Internal to the component: its callers build on nlohmann/json.
//
// Tests: through the feed reader, tests/update/feed_test.cpp.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/error.h"

namespace tarvolen {

// The value that `text` holds; fails with "duplicate key `k`", the nesting
// refusal, or the parser's own syntax error. Never throws.
[[nodiscard]] Result<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace tarvolen
