// The offer reader.
//
// The reader is a SAX handler rather than a parse into a DOM: a DOM keeps the
// last of two duplicate keys, and a handler can refuse a duplicate the moment
// its key arrives. Values of unknown keys are skipped without being built.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "update/strict_json.h"
#include "update/update.h"

namespace tarvolen {

namespace {

using json = nlohmann::json;

// Deepest nesting accepted inside skipped values. The parser itself keeps its
// nesting on the heap, but there is no reason to walk megabytes of brackets
// for an offer of five fields.
constexpr int max_depth = 128;

enum class Field { VersionAvailable, DownloadUrl, Sha256, SignatureHex, Mandatory, Unknown };

constexpr std::array<std::string_view, 5> field_names = {"version_available", "download_url", "sha256", "signature_hex",
                                                         "mandatory"};
constexpr std::size_t required_fields = 3;

Field field_named(std::string_view key) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == key) return static_cast<Field>(i);
  }
  return Field::Unknown;
}

// The reader's type error for a value of type `found` where a `wanted` (a
// JSON type's name) belongs, in the JSON library's own wording.
std::string type_error_text(json::value_t found, std::string_view wanted) {
  return fmt::format("[json.exception.type_error.302] type must be {}, but is {}", wanted, json(found).type_name());
}

class OfferReader : public nlohmann::json_sax<json> {
 public:
  // Called once the parser has accepted the whole text.
  Result<std::optional<UpdateMetadata>> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    if (is_null_) return std::nullopt;
    return std::move(offer_);
  }

  // The parser stopped: either this handler refused an event (error_ is set)
  // or the text is malformed (parse_error set it).
  Error take_error() { return error_ ? std::move(*error_) : Error("offer could not be read"); }

  bool null() override { return scalar(json::value_t::null, nullptr); }
  bool boolean(bool value) override { return scalar(json::value_t::boolean, &value); }
  bool number_integer(number_integer_t) override { return scalar(json::value_t::number_integer, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(json::value_t::number_unsigned, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(json::value_t::number_float, nullptr); }
  bool string(string_t& value) override { return scalar(json::value_t::string, &value); }
  bool binary(binary_t&) override { return scalar(json::value_t::binary, nullptr); }

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;  // a key inside a skipped value
    field_ = field_named(name);
    if (field_ == Field::Unknown) return true;
    bool& seen = seen_[static_cast<std::size_t>(field_)];
    if (seen) return refuse(fmt_field("duplicate field `", field_));
    seen = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!error_) error_ = Error(ex.what());
    return false;
  }

 private:
  static std::string fmt_field(std::string_view prefix, Field field) {
    std::string text(prefix);
    text += field_names[static_cast<std::size_t>(field)];
    text += '`';
    return text;
  }

  bool refuse(std::string message) {
    error_ = Error(std::move(message));
    return false;
  }

  // The field that a value at depth 1 belongs to.
  Field current_field() const {
    if (!in_array_) return field_;
    return elements_ < field_names.size() ? static_cast<Field>(elements_) : Field::Unknown;
  }

  // Checks the start of a value at depth 1; false when it ends the read.
  bool begin_field_value() {
    if (!in_array_) return true;
    if (elements_ >= field_names.size()) {
      return refuse("invalid length: an offer array has at most 5 elements");
    }
    seen_[elements_] = true;
    return true;
  }

  bool scalar(json::value_t type, void* value) {
    if (depth_ == 0) {
      if (type == json::value_t::null) {
        is_null_ = true;
        return true;
      }
      return refuse(type_error_text(type, "object"));
    }
    if (depth_ > 1) return true;  // inside a skipped value
    if (!begin_field_value()) return false;
    const Field field = current_field();
    if (in_array_) ++elements_;
    return store(field, type, value);
  }

  bool store(Field field, json::value_t type, void* value) {
    switch (field) {
      case Field::VersionAvailable:
      case Field::DownloadUrl:
      case Field::Sha256: {
        if (type != json::value_t::string) return refuse(type_error_text(type, "string"));
        std::string& text = field == Field::VersionAvailable ? offer_.version_available
                            : field == Field::DownloadUrl    ? offer_.download_url
                                                             : offer_.sha256;
        text = std::move(*static_cast<std::string*>(value));
        return true;
      }
      case Field::SignatureHex:
        if (type == json::value_t::null) {
          offer_.signature_hex.reset();
          return true;
        }
        if (type != json::value_t::string) return refuse(type_error_text(type, "string"));
        offer_.signature_hex = std::move(*static_cast<std::string*>(value));
        return true;
      case Field::Mandatory:
        if (type != json::value_t::boolean) return refuse(type_error_text(type, "boolean"));
        offer_.mandatory = *static_cast<bool*>(value);
        return true;
      case Field::Unknown:
        return true;
    }
    return true;
  }

  bool open(json::value_t type) {
    if (depth_ == 0) {
      in_array_ = type == json::value_t::array;
    } else if (depth_ == 1) {
      if (!begin_field_value()) return false;
      const Field field = current_field();
      if (in_array_) ++elements_;
      // A container is never a valid field value; an unknown key's is skipped.
      if (field != Field::Unknown) {
        return refuse(type_error_text(type, field == Field::Mandatory ? "boolean" : "string"));
      }
    }
    if (++depth_ > max_depth) return refuse("JSON nested too deeply (more than 128 levels)");
    return true;
  }

  bool close() {
    if (--depth_ != 0) return true;
    for (std::size_t i = 0; i < required_fields; ++i) {
      if (!seen_[i]) return refuse(fmt_field("missing field `", static_cast<Field>(i)));
    }
    return true;
  }

  UpdateMetadata offer_;
  std::array<bool, field_names.size()> seen_{};
  std::optional<Error> error_;
  Field field_ = Field::Unknown;  // the field whose value comes next (object form)
  std::size_t elements_ = 0;      // elements read so far (array form)
  int depth_ = 0;
  bool in_array_ = false;
  bool is_null_ = false;
};

// The syntax error for a NUL byte at `at`, placed (line, column of the byte)
// and worded like the parser's own errors.
Error nul_byte_error(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const std::size_t line_start = before.rfind('\n') + 1;  // 0 when there is none
  return Error(fmt::format(
      "[json.exception.parse_error.101] parse error at line {}, column {}: syntax error while parsing value - "
      "unexpected NUL byte; expected end of input",
      std::count(before.begin(), before.end(), '\n') + 1, at - line_start + 1));
}

// Runs a `Reader` (a handler with finish() and take_error()) over the whole
// text; never throws (`unreadable` names what an unknown exception stopped).
template <class Reader>
auto read_whole_text(std::string_view text, std::string_view unreadable) -> decltype(std::declval<Reader&>().finish()) {
  try {
    Reader reader;
    if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::unexpected(reader.take_error());
    // The parser takes a NUL byte for the end of the text, so a value followed
    // by NUL and anything at all would read as that value alone, and another
    // reader of the same bytes might see a different one. A NUL inside the
    // value has already failed (JSON allows none unescaped), so any NUL left
    // is where the parser stopped early.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
      return std::unexpected(nul_byte_error(text, nul));
    }
    return reader.finish();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail(std::string(unreadable));
  }
}

}  // namespace

Result<std::optional<UpdateMetadata>> parse_update_metadata(std::string_view text) {
  return read_whole_text<OfferReader>(text, "offer could not be read");
}

namespace {

// Builds the value as it arrives, refusing a duplicate key at once.
class StrictReader : public nlohmann::json_sax<json> {
 public:
  Result<json> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(root_);
  }
  Error take_error() { return error_ ? std::move(*error_) : Error("the JSON text could not be read"); }

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool value) override { return put(json(value)); }
  bool number_integer(number_integer_t value) override { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(json(value)); }
  bool string(string_t& value) override { return put(json(std::move(value))); }
  bool binary(binary_t&) override { return refuse("binary values are not JSON text"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (open_.back()->contains(name)) return refuse("duplicate key `" + name + "`");
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (!error_) error_ = Error(ex.what());
    return false;
  }

 private:
  bool refuse(std::string message) {
    error_ = Error(std::move(message));
    return false;
  }

  // Places a value where the text has it; returns where it now lives.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (open_.size() >= static_cast<std::size_t>(max_depth))
      return refuse("JSON nested too deeply (more than 128 levels)");
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> open_;  // the containers being filled, outermost first
  std::string key_;
  std::optional<Error> error_;
};

}  // namespace

Result<json> parse_strict_json(std::string_view text) {
  return read_whole_text<StrictReader>(text, "the JSON text could not be read");
}

}  // namespace tarvolen
