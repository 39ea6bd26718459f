#pragma once
// A strict JSON reader for gateway frames. nlohmann's DOM merges duplicate keys and does not
// bound nesting, so the frame is read through its SAX interface into a small tree that keeps
// every object entry in arrival order, duplicates included, and refuses deep nesting while
// reading (before anything deeper is allocated).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::client_core {

struct JsonNode {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;     // Kind::Int (the reader gives negative integers this kind)
  std::uint64_t uint_value = 0;   // Kind::Uint
  std::string text;               // Kind::String
  std::vector<JsonNode> items;    // array elements, or object values
  std::vector<std::string> keys;  // object keys, parallel to items
};

// Reads exactly one JSON value (RFC 8259; white space around it allowed), nesting at most
// `max_depth` arrays and objects. The error text is for developers only.
std::expected<JsonNode, std::string> read_json_tree(std::string_view text, int max_depth);

}  // namespace quonvel::client_core
