#include "apps/tarvolen/src/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/utf8.h"

namespace tarvolen {

namespace {

// "1e+16" -> "1e16", "1.5e-07" -> "1.5e-7".
std::string tidy_exponent(std::string_view scientific) {
  const std::size_t e = scientific.find('e');
  std::string out(scientific.substr(0, e + 1));
  std::size_t i = e + 1;
  if (scientific[i] == '+') {
    ++i;
  } else if (scientific[i] == '-') {
    out += '-';
    ++i;
  }
  while (i + 1 < scientific.size() && scientific[i] == '0') ++i;
  out += scientific.substr(i);
  return out;
}

Result<void> write_value(const JsonValue& value, std::size_t depth, std::string& out);

void indent(std::size_t depth, std::string& out) { out.append(2 * depth, ' '); }

Result<void> write_array(const JsonArray& array, std::size_t depth, std::string& out) {
  if (array.empty()) {
    out += "[]";
    return {};
  }
  out += "[\n";
  for (std::size_t i = 0; i < array.size(); ++i) {
    indent(depth + 1, out);
    if (auto written = write_value(array[i], depth + 1, out); !written) return written;
    out += i + 1 < array.size() ? ",\n" : "\n";
  }
  indent(depth, out);
  out += ']';
  return {};
}

Result<void> write_object(const JsonObject& object, std::size_t depth, std::string& out) {
  if (object.empty()) {
    out += "{}";
    return {};
  }
  out += "{\n";
  for (std::size_t i = 0; i < object.size(); ++i) {
    indent(depth + 1, out);
    auto key = json_string(object[i].first);
    if (!key) return std::unexpected(key.error());
    out += *key;
    out += ": ";
    if (auto written = write_value(object[i].second, depth + 1, out); !written) return written;
    out += i + 1 < object.size() ? ",\n" : "\n";
  }
  indent(depth, out);
  out += '}';
  return {};
}

Result<void> write_value(const JsonValue& value, std::size_t depth, std::string& out) {
  struct Visitor {
    std::size_t depth;
    std::string& out;
    Result<void> operator()(std::nullptr_t) const {
      out += "null";
      return {};
    }
    Result<void> operator()(bool b) const {
      out += b ? "true" : "false";
      return {};
    }
    Result<void> operator()(double d) const {
      out += json_number(d);
      return {};
    }
    Result<void> operator()(const std::string& s) const {
      auto quoted = json_string(s);
      if (!quoted) return std::unexpected(quoted.error());
      out += *quoted;
      return {};
    }
    Result<void> operator()(const JsonArray& a) const { return write_array(a, depth, out); }
    Result<void> operator()(const JsonObject& o) const { return write_object(o, depth, out); }
  };
  return std::visit(Visitor{depth, out}, value.value);
}

}  // namespace

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  std::array<char, 64> buffer{};
  const double magnitude = std::fabs(value);
  // Zero has no exponent worth showing; it reads 0.0 like any whole value.
  const bool scientific = magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-5);
  const auto format = scientific ? std::chars_format::scientific : std::chars_format::fixed;
  // Shortest round-trip digits; the buffer holds any fixed form below 1e16.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format);
  if (ec != std::errc{}) return "null";  // unreachable with this buffer
  const std::string_view digits(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  if (scientific) return tidy_exponent(digits);
  std::string out(digits);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

Result<std::string> json_string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return fail("JSON text is not valid UTF-8");
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

Result<std::string> write_json(const JsonValue& value) {
  std::string out;
  if (auto written = write_value(value, 0, out); !written) return std::unexpected(written.error());
  return out;
}

}  // namespace tarvolen
