/*
 * Builds deep folder chains with mkdirat and openat, one level at a time relative to the previous
 * level's descriptor, so neither the open-file limit nor PATH_MAX stops it. open_descriptor_count
 * counts the entries of /proc/self/fd.
 */
#include "base/testing/deep_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <system_error>

namespace quonvel::base::testing {
namespace fs = std::filesystem;

bool make_deep_tree(const fs::path& top, int depth) {
  std::error_code ec;
  // Errors are ignored here; a missing top shows up as the failed open below.
  fs::create_directories(top, ec);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  for (int i = 0; i < depth; ++i) {
    int sub = ::mkdirat(fd, "dddddddd", 0700) == 0
                  ? ::openat(fd, "dddddddd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                  : -1;
    ::close(fd);
    if (sub < 0) return false;
    fd = sub;
    // Levels 0, 100, 200, 300 and 400 get a file when depth is 500.
    if (i % 100 == 0) ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  ::close(fd);
  return true;
}

rlim_t open_descriptor_count() {
  std::error_code ec;
  return static_cast<rlim_t>(
      std::distance(fs::directory_iterator("/proc/self/fd", ec), fs::directory_iterator()));
}

}  // namespace quonvel::base::testing
