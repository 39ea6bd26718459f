#include "updater/strict_json.h"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace quonvel::updater {

namespace {

using json = nlohmann::json;

// Builds the tree from the parser's events. Each open container is on `open_`; a new value
// goes into the innermost one. Children are only appended to the innermost container, so the
// pointers held on the stack stay valid.
class TreeBuilder {
 public:
  bool null() {
    append(JsonValue{});
    return true;
  }
  bool boolean(bool b) {
    JsonValue v;
    v.kind = JsonValue::Kind::Bool;
    v.boolean = b;
    append(std::move(v));
    return true;
  }
  bool number_integer(json::number_integer_t n) {
    // The parser calls this only for texts with a minus sign; "-0" is zero, not negative.
    JsonValue v;
    if (n == 0) {
      v.kind = JsonValue::Kind::Unsigned;
    } else {
      v.kind = JsonValue::Kind::Negative;
      v.text = fmt::format("{}", n);
    }
    append(std::move(v));
    return true;
  }
  bool number_unsigned(json::number_unsigned_t n) {
    JsonValue v;
    v.kind = JsonValue::Kind::Unsigned;
    v.number = n;
    append(std::move(v));
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    // Fractions, exponents and whole numbers beyond 64 bits all arrive here.
    JsonValue v;
    v.kind = JsonValue::Kind::Float;
    v.text = text;
    append(std::move(v));
    return true;
  }
  bool string(json::string_t& s) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = std::move(s);
    append(std::move(v));
    return true;
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The library's text starts with its own exception tag; the rest is the useful part.
    std::string_view what = ex.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    // The excerpt of the input it quotes may hold any bytes; the description stays UTF-8.
    return fail(base::to_valid_utf8(what));
  }

  JsonValue root;
  std::string error;

 private:
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  JsonValue* append(JsonValue v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    JsonValue& parent = *open_.back();
    if (parent.kind == JsonValue::Kind::Array) {
      parent.items.push_back(std::move(v));
      return &parent.items.back();
    }
    parent.members.push_back(JsonMember{std::move(pending_key_), std::move(v)});
    return &parent.members.back().value;
  }
  bool open(JsonValue::Kind kind) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      return fail(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
    }
    JsonValue v;
    v.kind = kind;
    open_.push_back(append(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<JsonValue*> open_;
  std::string pending_key_;
};

std::string describe(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return fmt::format("boolean `{}`", v.boolean);
    case JsonValue::Kind::Unsigned:
      return fmt::format("integer `{}`", v.number);
    case JsonValue::Kind::Negative:
      return fmt::format("integer `{}`", v.text);
    case JsonValue::Kind::Float:
      return fmt::format("floating point `{}`", v.text);
    case JsonValue::Kind::String:
      return "string";
    case JsonValue::Kind::Array:
      return "array";
    case JsonValue::Kind::Object:
      return "object";
  }
  return "value";
}

std::string wrong_type(const JsonValue& v, std::string_view expected, std::string_view field) {
  return fmt::format("invalid type: {}, expected {} in field `{}`", describe(v), expected, field);
}

}  // namespace

std::expected<JsonValue, std::string> parse_strict_json(std::string_view text) {
  TreeBuilder builder;
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !builder.error.empty()) {
    return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  }
  return std::move(builder.root);
}

std::expected<std::vector<const JsonValue*>, std::string> record_fields(
    const JsonValue& value, std::string_view record, std::span<const std::string_view> names) {
  std::vector<const JsonValue*> fields(names.size(), nullptr);
  if (value.kind == JsonValue::Kind::Array) {
    if (value.items.size() != names.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements",
                                         value.items.size(), record, names.size()));
    }
    for (std::size_t i = 0; i < names.size(); ++i) fields[i] = &value.items[i];
    return fields;
  }
  if (value.kind != JsonValue::Kind::Object) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), record));
  }
  for (const auto& [key, member] : value.members) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key != names[i]) continue;
      if (fields[i] != nullptr) {
        return std::unexpected(fmt::format("duplicate field `{}` in {}", key, record));
      }
      fields[i] = &member;
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (fields[i] == nullptr) {
      return std::unexpected(fmt::format("missing field `{}` in {}", names[i], record));
    }
  }
  return fields;
}

std::expected<std::string, std::string> field_string(const JsonValue& v, std::string_view field) {
  if (v.kind != JsonValue::Kind::String) return std::unexpected(wrong_type(v, "a string", field));
  return v.text;
}

std::expected<std::uint64_t, std::string> field_u64(const JsonValue& v, std::string_view field) {
  if (v.kind != JsonValue::Kind::Unsigned) return std::unexpected(wrong_type(v, "u64", field));
  return v.number;
}

std::expected<std::uint32_t, std::string> field_u32(const JsonValue& v, std::string_view field) {
  if (v.kind != JsonValue::Kind::Unsigned) return std::unexpected(wrong_type(v, "u32", field));
  if (v.number > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u32 in field `{}`", v.number, field));
  }
  return static_cast<std::uint32_t>(v.number);
}

std::expected<const std::vector<JsonValue>*, std::string> field_array(const JsonValue& v,
                                                                      std::string_view field) {
  if (v.kind != JsonValue::Kind::Array) return std::unexpected(wrong_type(v, "a sequence", field));
  return &v.items;
}

}  // namespace quonvel::updater
