// What the real-program tests send and read back: bytes that differ from place to place, and the
// key events the service's agent logged as the remote PC received them.
#pragma once

#include <algorithm>
#include <chrono>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "viewer_driver.h"

namespace quonvel::e2e {

// Bytes that differ from place to place, so a chunk out of its place shows; `seed` makes
// different files differ.
inline std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::uint32_t x = 0x9E3779B9u * (seed + 1);
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// The key events the first PC logged in `log_part`, in order: "KeyDown 0x56".
inline std::vector<std::string> keys_in(const std::string& log_part) {
  std::vector<std::string> out;
  constexpr std::string_view kInput = "agent PC-0001: input ";
  std::istringstream in(log_part);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(kInput);
    if (at == std::string::npos) continue;
    std::string event = line.substr(at + kInput.size());
    if (!event.starts_with("KeyDown vk=") && !event.starts_with("KeyUp vk=")) continue;
    event.erase(event.find(' ') + 1, 3);  // "vk="
    out.push_back(event);
  }
  return out;
}

// Waits until the PC has logged the key events `want` (in this order) after `log`'s mark.
inline bool keys_arrive(const LogCursor& log, const std::vector<std::string>& want,
                        std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        const auto keys = keys_in(log.text());
        return std::search(keys.begin(), keys.end(), want.begin(), want.end()) != keys.end();
      },
      limit);
}

}  // namespace quonvel::e2e
