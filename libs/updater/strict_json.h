#pragma once
// The update envelope's and manifest's reading rules on top of the strict JSON reader
// (base/json_tree.h): records whose known keys must each appear exactly once, and numbers that
// are taken only as whole non-negative numbers ("-0" counts as zero); any other number is named
// by its own text in the error and never converted. Nesting deeper than `kMaxJsonDepth` levels
// and anything after the top-level value but white space are errors.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_tree.h"

namespace quonvel::updater {

inline constexpr int kMaxJsonDepth = 127;

using JsonValue = base::JsonNode;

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
