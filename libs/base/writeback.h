#pragma once
// Starting a file's writeback early: a writer that asks the disk to take each large piece as it
// goes leaves its closing sync little to wait for.

#include <cstdint>

namespace quonvel::base {

// Asks the system to start writing `length` bytes at `offset` of `fd` to the disk now, without
// waiting for it. Best effort: a later fsync or fdatasync reports any error.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace quonvel::base
