#pragma once
// File contents for tests: a reproducible pseudo-random fill, and reading a whole file back.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quonvel::base::testing {

// `size` bytes of a fixed pseudo-random sequence chosen by `seed`: the same seed gives the same
// bytes, and a chunk out of place shows.
inline std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Everything `path` holds; empty when it cannot be read.
inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quonvel::base::testing
