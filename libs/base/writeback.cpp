/*
 * Starts the kernel's writeback of a byte range, ignoring the result and leaving errors to a later
 * sync.
 */
#include "base/writeback.h"

#include <fcntl.h>

namespace quonvel::base {

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

}  // namespace quonvel::base
