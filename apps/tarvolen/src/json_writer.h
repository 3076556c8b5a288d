// A small JSON writer for the payloads this program builds.
//
// General-purpose writers print numbers their own way; ours must read
// 590000.0, 1e16 and 1.5e-7, so values are held in a tiny tree and written
// here with std::to_chars. Output is pretty-printed with two spaces per
// level, members in the order they were added.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace tarvolen {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;  // keeps insertion order

struct JsonValue {
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;
};

// The value as pretty-printed JSON: each element and member on its own line,
// "\n" line ends, no line break after the last bracket; an empty array or
// object is "[]" or "{}". Fails only when a text (a key or a string value) is
// not valid UTF-8, since the result would not be JSON.
[[nodiscard]] Result<std::string> write_json(const JsonValue& value);

// The number form used by write_json: shortest round-trip digits; ".0" on a
// whole value; exponent form ("1e16", "1.5e-7") at magnitudes of 1e16 and
// above and below 1e-5; "null" for NaN and infinities.
std::string json_number(double value);

// A quoted JSON string: \" \\ \b \f \n \r \t, other control characters as
// \u00xx (lower-case hex), everything else as is. Fails on invalid UTF-8.
[[nodiscard]] Result<std::string> json_string(std::string_view text);

}  // namespace tarvolen
