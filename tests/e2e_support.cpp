#include "e2e_support.h"

#include <stdlib.h>

#include <fstream>
#include <string>

namespace quonvel::e2e {

namespace fs = std::filesystem;

fs::path make_temp_root(std::string_view prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

void write_random(const fs::path& path, std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  std::ofstream(path, std::ios::binary) << s;
}

}  // namespace quonvel::e2e
