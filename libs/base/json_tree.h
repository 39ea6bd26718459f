#pragma once
// The strict JSON reader for text from the network: gateway frames and the update manifest.
// nlohmann's DOM merges duplicate keys and does not bound nesting, so the text is read through
// its SAX interface into a small tree that keeps every object entry in the text's order,
// repeated keys included (the record readers refuse them by name), and refuses deep nesting
// while reading, before anything deeper is allocated. Anything after the value but white space
// is an error. Numbers keep their kind and, where a reader may have to name them in an error
// without converting them, their own text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::base {

struct JsonNode {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;     // Int: numbers written with a minus sign ("-0" included)
  std::uint64_t uint_value = 0;   // Uint: whole numbers without a sign that fit 64 bits
  std::string text;               // String; for Int and Float the number's text
  std::vector<JsonNode> items;    // array elements, or object values
  std::vector<std::string> keys;  // object keys, parallel to items
};

// Reads exactly one JSON value (RFC 8259; white space around it allowed), nesting at most
// `max_depth` arrays and objects. The error text is UTF-8 and says what was wrong and where.
std::expected<JsonNode, std::string> read_json_tree(std::string_view text, int max_depth);

}  // namespace quonvel::base
