#pragma once
// Deep folder trees and a lowered open-file limit, for tests of code that walks trees.

#include <sys/resource.h>

#include <filesystem>

namespace quonvel::base::testing {

// Builds `depth` nested folders named "dddddddd" below `top` (created), with an empty file in
// every 100th, through descriptors: from 456 levels on the full path is longer than PATH_MAX.
// False when a step failed.
bool make_deep_tree(const std::filesystem::path& top, int depth);

// The number of descriptors this process has open now.
rlim_t open_descriptor_count();

// Runs `fn` with the open-file limit lowered to `limit`.
template <typename Fn>
auto with_descriptor_limit(rlim_t limit, Fn fn) {
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_NOFILE, &old_limit);
  struct rlimit small = old_limit;
  small.rlim_cur = limit;
  ::setrlimit(RLIMIT_NOFILE, &small);
  auto result = fn();
  ::setrlimit(RLIMIT_NOFILE, &old_limit);
  return result;
}

}  // namespace quonvel::base::testing
