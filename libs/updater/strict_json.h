#pragma once
// A strict JSON reader for the update envelope and manifest.
//
// The text is read into a small tree that keeps every object member in order, repeated keys
// included, so the record readers can tell a repeated field from a single one. Numbers keep
// their kind: whole non-negative numbers are unsigned, negative ones and those with a fraction
// or exponent are kept as text only, so they can be named in an error and never converted.
// Nesting deeper than `kMaxJsonDepth` levels and anything after the top-level value but
// white space are errors.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::updater {

inline constexpr int kMaxJsonDepth = 127;

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t number = 0;  // Unsigned
  std::string text;          // String; the number's own text for Negative and Float
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // Object, in the text's order
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Parses `text` as one JSON value. The error is a description for the failure texts.
std::expected<JsonValue, std::string> parse_strict_json(std::string_view text);

// The values of a record's fields, in the order of `names`. A record is an object whose
// unknown keys are skipped and whose known keys each appear exactly once, or an array of
// exactly the field values in that order.
std::expected<std::vector<const JsonValue*>, std::string> record_fields(
    const JsonValue& value, std::string_view record, std::span<const std::string_view> names);

std::expected<std::string, std::string> field_string(const JsonValue& v, std::string_view field);
std::expected<std::uint64_t, std::string> field_u64(const JsonValue& v, std::string_view field);
std::expected<std::uint32_t, std::string> field_u32(const JsonValue& v, std::string_view field);
std::expected<const std::vector<JsonValue>*, std::string> field_array(const JsonValue& v,
                                                                      std::string_view field);

}  // namespace quonvel::updater
