#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quonvel::testnet {

// The string value of `key` in a JSON object, or nothing when it is missing or not a string.
inline std::optional<std::string> string_field(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace quonvel::testnet
