#pragma once
// The output of a shell command a test runs (xdotool, xprop and the like), without its trailing
// line ends and spaces; empty when it could not run.

#include <stdio.h>

#include <string>

namespace quonvel::platform::testing {

inline std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace quonvel::platform::testing
