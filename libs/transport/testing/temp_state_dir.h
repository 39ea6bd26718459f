#pragma once
// Points the state folder (and with it the trace files) at a fresh temporary folder for the
// lifetime of the object, and reads trace files back as lines.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::transport::testing {

class TempStateDir {
 public:
  TempStateDir();
  ~TempStateDir();
  TempStateDir(const TempStateDir&) = delete;
  TempStateDir& operator=(const TempStateDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The lines of trace file `name` (no line feeds); empty when the file does not exist.
  std::vector<std::string> lines(std::string_view name) const;

 private:
  std::filesystem::path root_;
  std::string old_value_;
  bool had_old_value_ = false;
};

}  // namespace quonvel::transport::testing
