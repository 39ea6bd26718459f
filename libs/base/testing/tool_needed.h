#pragma once
// For a test that needs a command-line tool. On a developer's machine a missing tool skips the
// test; with the CI variable set it is also a failure: scripts/install-deps installs every tool
// there, so a skip would only hide a machine that is not what the suite expects.
//
//   if (!base::testing::tool_needed("xdotool")) GTEST_SKIP() << "xdotool is not installed";

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/testing/run_tool.h"

namespace quonvel::base::testing {

// Whether the tests run on CI (the CI variable set and not empty).
inline bool on_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// Whether `name` is an executable in PATH; on CI a missing one is recorded as a failure.
inline bool tool_needed(const std::string& name) {
  if (tool_available(name)) return true;
  if (on_ci()) ADD_FAILURE() << name << " is missing; scripts/install-deps installs it";
  return false;
}

}  // namespace quonvel::base::testing
