/*
 * Implements the owning descriptor's close-on-replace and close-on-destroy, plus positioned read
 * and write loops that keep calling the system until the whole span is done. Each loop retries on
 * EINTR and advances the span and offset by the count the call reports. A zero-byte result becomes
 * a recorder error code, and other failures become last_system_error(). The sync helpers only
 * retry on EINTR.
 */
#include "recorder/file_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include <cerrno>
#include <utility>

#include "recorder/io_error.h"

namespace quonvel::recorder {

// A self-move is skipped so the descriptor is not closed and then kept. Otherwise the old
// descriptor is closed before taking other's, and other is left at -1.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    // A zero-byte write would leave bytes unchanged and loop forever, so it is reported as
    // WriteZero.
    if (n == 0) return std::unexpected(make_error_code(RecorderErrc::WriteZero));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

IoResult write_all_at(int fd, std::span<const std::span<const std::uint8_t>> parts,
                      std::uint64_t offset) {
  // Empty parts are dropped. iovec takes a non-const pointer, but pwritev only reads through it.
  // The iovecs are built here, so the caller's spans are never changed.
  std::vector<iovec> pending;
  pending.reserve(parts.size());
  for (const auto& part : parts) {
    if (!part.empty()) pending.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
  }
  std::span<iovec> left(pending);
  while (!left.empty()) {
    // Each call takes at most IOV_MAX entries; the rest go out in later rounds as left shrinks.
    const int count = static_cast<int>(std::min<std::size_t>(left.size(), IOV_MAX));
    const ssize_t n = ::pwritev(fd, left.data(), count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (n == 0) return std::unexpected(make_error_code(RecorderErrc::WriteZero));
    offset += static_cast<std::uint64_t>(n);
    // Skips what was written: whole parts, then the written front of a partly written one.
    auto done = static_cast<std::size_t>(n);
    while (!left.empty() && done >= left.front().iov_len) {
      done -= left.front().iov_len;
      left = left.subspan(1);
    }
    // For example, with parts of 3 and 5 bytes and n = 4, the first part is skipped, done becomes
    // 1, and the second part is narrowed to its last 4 bytes.
    if (done > 0) {
      left.front().iov_base = static_cast<std::uint8_t*>(left.front().iov_base) + done;
      left.front().iov_len -= done;
    }
  }
  return {};
}

IoResult read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    // Reaching end of file before out is filled is reported as StructureChanged, not as a system
    // error.
    if (n == 0) return std::unexpected(make_error_code(RecorderErrc::StructureChanged));
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

IoResult sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return {};
}

IoResult sync_file_data(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return {};
}

IoResult start_writeback(int fd) {
  // Offset 0 with length 0 covers the whole file, up to its end.
  while (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return {};
}

}  // namespace quonvel::recorder
