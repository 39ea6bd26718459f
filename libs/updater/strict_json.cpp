/*
 * Reads update JSON through base::read_json_tree with a depth limit, then turns its nodes into
 * typed field values whose errors name the field and what was found there. record_fields is the
 * entry point for a record: it yields one node pointer per requested name, pointing into the
 * caller's tree, so that tree must outlive the vector. Each field_* helper then checks the kind of
 * one node. Numbers are accepted only through unsigned_value, and any other number is reported by
 * its own source text rather than converted.
 */
#include "updater/strict_json.h"

#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace quonvel::updater {

namespace {

using Kind = JsonValue::Kind;

// A whole non-negative number; "-0" reads as zero.
std::optional<std::uint64_t> unsigned_value(const JsonValue& v) {
  // A Uint is taken as it is; an Int is accepted only when it is zero, which is how "-0" arrives,
  // so "-5" yields nothing.
  if (v.kind == Kind::Uint) return v.uint_value;
  if (v.kind == Kind::Int && v.int_value == 0) return 0;
  return std::nullopt;
}

std::string describe(const JsonValue& v) {
  // Every accepted number is printed as a number here, so the integer case below only ever
  // describes a nonzero Int, by its own text, e.g. integer `-5`.
  if (auto n = unsigned_value(v)) return fmt::format("integer `{}`", *n);
  switch (v.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", v.boolean);
    case Kind::Uint:
    case Kind::Int:
      return fmt::format("integer `{}`", v.text);
    case Kind::Float:
      return fmt::format("floating point `{}`", v.text);
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

std::string wrong_type(const JsonValue& v, std::string_view expected, std::string_view field) {
  return fmt::format("invalid type: {}, expected {} in field `{}`", describe(v), expected, field);
}

}  // namespace

std::expected<JsonValue, std::string> parse_strict_json(std::string_view text) {
  return base::read_json_tree(text, kMaxJsonDepth);
}

std::expected<std::vector<const JsonValue*>, std::string> record_fields(
    const JsonValue& value, std::string_view record, std::span<const std::string_view> names) {
  // Starting every slot at null lets the object path tell a missing field from a seen one, and
  // catch a repeat.
  std::vector<const JsonValue*> fields(names.size(), nullptr);
  if (value.kind == Kind::Array) {
    // The array form is positional: ["a", 3] for the names {name, size} fills both slots, while 3
    // items for 2 names fails with "invalid length 3, expected <record> with 2 elements".
    if (value.items.size() != names.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements",
                                         value.items.size(), record, names.size()));
    }
    for (std::size_t i = 0; i < names.size(); ++i) fields[i] = &value.items[i];
    return fields;
  }
  if (value.kind != Kind::Object) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), record));
  }
  // keys[m] names items[m]; keys not in names are skipped, and a known key fails at its second
  // occurrence.
  for (std::size_t m = 0; m < value.keys.size(); ++m) {
    const std::string& key = value.keys[m];
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key != names[i]) continue;
      if (fields[i] != nullptr) {
        return std::unexpected(fmt::format("duplicate field `{}` in {}", key, record));
      }
      fields[i] = &value.items[m];
    }
  }
  // Reports the first missing name, in the order of names.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (fields[i] == nullptr) {
      return std::unexpected(fmt::format("missing field `{}` in {}", names[i], record));
    }
  }
  return fields;
}

std::expected<std::string, std::string> field_string(const JsonValue& v, std::string_view field) {
  if (v.kind != Kind::String) return std::unexpected(wrong_type(v, "a string", field));
  return v.text;
}

std::expected<std::uint64_t, std::string> field_u64(const JsonValue& v, std::string_view field) {
  auto n = unsigned_value(v);
  if (!n) return std::unexpected(wrong_type(v, "u64", field));
  return *n;
}

std::expected<std::uint32_t, std::string> field_u32(const JsonValue& v, std::string_view field) {
  auto n = unsigned_value(v);
  if (!n) return std::unexpected(wrong_type(v, "u32", field));
  // For example, 4294967296 passes unsigned_value but fails here with an "invalid value" error
  // rather than a type error.
  if (*n > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u32 in field `{}`", *n, field));
  }
  return static_cast<std::uint32_t>(*n);
}

std::expected<const std::vector<JsonValue>*, std::string> field_array(const JsonValue& v,
                                                                      std::string_view field) {
  if (v.kind != Kind::Array) return std::unexpected(wrong_type(v, "a sequence", field));
  // The pointer refers into v and lives only as long as v does.
  return &v.items;
}

}  // namespace quonvel::updater
