/*
 * Creates uniquely named temporary folders with mkdtemp and writes seeded pseudo-random files for
 * the end-to-end tests.
 */
#include "e2e_support.h"

#include <stdlib.h>

#include <fstream>
#include <string>

#include "base/testing/file_bytes.h"

namespace quonvel::e2e {

namespace fs = std::filesystem;

fs::path make_temp_root(std::string_view prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  // mkdtemp rewrites the X's inside tmpl's own buffer; when it fails it returns null, which gives
  // an empty path.
  char* made = ::mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

void write_random(const fs::path& path, std::size_t size, std::uint32_t seed) {
  std::ofstream(path, std::ios::binary) << base::testing::pseudo_random_bytes(size, seed);
}

}  // namespace quonvel::e2e
