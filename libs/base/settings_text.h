#pragma once
// Reading the program's small line-based settings files with bounds: a file damaged by a
// stray write or filled by another program can neither take the program's memory nor slip a
// megabyte-long "value" into a request. What is refused is said, by file and line, so that the
// user can be told.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quonvel::base {

// No line the program writes comes near these.
inline constexpr std::size_t kSettingsLineLimit = 4096;
inline constexpr std::size_t kSettingsFileLimit = 1 << 20;

struct SettingsText {
  // The file's lines that were accepted, each ended by "\n" as in the file (the last one
  // without it when the file had none); none when the file is missing or could not be used.
  std::optional<std::string> text;
  // What was refused, in words for the user ("5번째 줄이 너무 깁니다(204800000바이트)"); empty
  // for a file that is missing or read whole.
  std::vector<std::string> problems;
};

// Reads `file` (a link is not followed). Lines longer than kSettingsLineLimit bytes are left
// out; past kSettingsFileLimit bytes of accepted lines, and past 16 times that read, the rest
// is left out. A file that cannot be opened for another reason than its absence, or whose
// accepted text is not UTF-8, gives no text.
SettingsText read_settings_text(const std::filesystem::path& file);

// "<file>: <problem>; <problem>" for a notice; empty when there is nothing to say.
std::string settings_problems_text(const std::filesystem::path& file,
                                   const std::vector<std::string>& problems);

}  // namespace quonvel::base
