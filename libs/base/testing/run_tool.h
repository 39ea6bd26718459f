#pragma once
// Runs a command-line tool for a test (ffmpeg, openssl, ffprobe …) from an argument vector,
// never through a shell.

#include <string>
#include <vector>

namespace quonvel::base::testing {

struct ToolResult {
  int exit_code = -1;  // -1 when it could not be started or did not exit normally
  std::string out;     // standard output
};

// argv[0] is looked up in PATH. Standard input and standard error are /dev/null.
ToolResult run_tool(const std::vector<std::string>& argv);

// Whether `name` is an executable in PATH.
bool tool_available(const std::string& name);

}  // namespace quonvel::base::testing
