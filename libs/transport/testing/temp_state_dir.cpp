/*
 * Creates a unique folder under the system temp directory, points XDG_STATE_HOME at it and
 * remembers any earlier value. The destructor restores or unsets the variable and deletes the
 * folder.
 */
#include "transport/testing/temp_state_dir.h"

#include <fstream>
#include <stdexcept>

#include "transport/trace.h"

namespace quonvel::transport::testing {

TempStateDir::TempStateDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quonvel-state-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the path of the folder it
  // created.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  if (const char* old = std::getenv("XDG_STATE_HOME")) {
    had_old_value_ = true;
    old_value_ = old;
  }
  ::setenv("XDG_STATE_HOME", root_.c_str(), 1);
}

TempStateDir::~TempStateDir() {
  if (had_old_value_) {
    ::setenv("XDG_STATE_HOME", old_value_.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::vector<std::string> TempStateDir::lines(std::string_view name) const {
  std::vector<std::string> out;
  std::ifstream in(trace_file_path(name));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace quonvel::transport::testing
