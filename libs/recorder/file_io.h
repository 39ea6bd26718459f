#pragma once
// Small POSIX file helpers for part files: an owning descriptor and positioned writes that
// retry interrupted and partial writes.

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>
#include <utility>

namespace quonvel::recorder {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

using IoResult = std::expected<void, std::error_code>;

// Writes all of `bytes` at `offset` (pwrite); the file position is not used.
IoResult write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// Writes `parts` one after the other from `offset` in as few calls as the system allows (pwritev).
IoResult write_all_at(int fd, std::span<const std::span<const std::uint8_t>> parts,
                      std::uint64_t offset);
// Reads exactly `out.size()` bytes at `offset`; a short file is an error.
IoResult read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
IoResult sync_file(int fd);
// Flushes the file's data and what is needed to read it back (its size and where its blocks
// are), not its times (fdatasync).
IoResult sync_file_data(int fd);
// Starts writing the file's dirty pages to the device and returns without waiting for them
// (sync_file_range): neither the device's own write cache nor the file system's records are
// flushed.
IoResult start_writeback(int fd);

}  // namespace quonvel::recorder
