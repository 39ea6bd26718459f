/*
 * Makes a uniquely named folder with mkdtemp, which fills the XXXXXX in place, and removes it with
 * its contents on destruction, ignoring errors.
 */
#include "base/testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace quonvel::base::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quonvel-test-XXXXXX").string();
  // Throwing means no TempDir exists without its folder.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace quonvel::base::testing
