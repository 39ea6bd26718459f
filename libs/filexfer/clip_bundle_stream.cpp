/*
 * Streams a clip bundle in blocks of up to 16384 bytes: the encoded header first, then each
 * planned file's bytes in plan order, with one open descriptor at a time. Each next() fills a
 * block across header and file boundaries, so a block may hold the header's tail and the start of
 * a file. start_clip_bundle_stream pairs the plan's non-directory entries with its paths and wraps
 * the source in a reliable sender sized for header plus file bytes.
 */
#include "filexfer/clip_bundle_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quonvel::filexfer {

BundleChunkSource::BundleChunkSource(
    protocol::Bytes header, std::deque<std::pair<std::filesystem::path, std::uint64_t>> files)
    : header_(std::move(header)), files_(std::move(files)) {}

BundleChunkSource::~BundleChunkSource() { close_current(); }

void BundleChunkSource::close_current() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  has_current_ = false;
}

ChunkResult BundleChunkSource::next() {
  Bytes block;
  block.reserve(CLIP_FILES_CHUNK_BYTES);
  // Only the bundle's last block comes out shorter than the chunk size.
  while (block.size() < CLIP_FILES_CHUNK_BYTES) {
    std::size_t room = CLIP_FILES_CHUNK_BYTES - block.size();
    if (header_pos_ < header_.size()) {
      std::size_t n = std::min(room, header_.size() - header_pos_);
      block.insert(block.end(), header_.begin() + static_cast<std::ptrdiff_t>(header_pos_),
                   header_.begin() + static_cast<std::ptrdiff_t>(header_pos_ + n));
      header_pos_ += n;
      continue;
    }
    if (!has_current_) {
      if (files_.empty()) break;
      auto [path, size] = std::move(files_.front());
      files_.pop_front();
      auto file = open_regular_file(path);
      if (!file) return std::unexpected(file.error().text);
      fd_ = file->fd;
      path_ = std::move(path);
      has_current_ = true;
      remaining_ = size;
    }
    // A zero-size file is still opened, so a missing one fails, and is then closed without a read.
    if (remaining_ == 0) {
      close_current();
      continue;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, room));
    std::size_t at = block.size();
    block.resize(at + n);
    ssize_t got;
    do {
      got = ::read(fd_, block.data() + at, n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      return std::unexpected(fmt::format("{}: {}", path_.string(), std::strerror(errno)));
    }
    // End of file before the planned size is reached.
    if (got == 0) {
      return std::unexpected(fmt::format("{}: became shorter while it was sent", path_.string()));
    }
    block.resize(at + static_cast<std::size_t>(got));
    remaining_ -= static_cast<std::uint64_t>(got);
    if (remaining_ == 0) close_current();
  }
  // An empty block means the header and all files have been used up, and it is returned as an
  // empty optional.
  if (block.empty()) return std::optional<Bytes>();
  return std::optional<Bytes>(std::move(block));
}

std::pair<ReliableSender, std::uint64_t> start_clip_bundle_stream(
    std::uint32_t gen, const protocol::ClipBundlePlan& plan) {
  protocol::Bytes header = protocol::encode_clip_bundle_header(plan.entries);
  std::deque<std::pair<std::filesystem::path, std::uint64_t>> files;
  auto path = plan.file_paths.begin();
  for (const auto& entry : plan.entries) {
    // Directory entries carry no bytes; each other entry takes the next path in order, and any
    // entries past the last path get none.
    if (entry.is_dir) continue;
    if (path == plan.file_paths.end()) break;
    files.emplace_back(*path++, entry.size);
  }
  // The length counts the header plus plan.total, the same figure the chunk count is derived from.
  std::uint64_t bundle_len = header.size() + plan.total;
  auto source = std::make_unique<BundleChunkSource>(std::move(header), std::move(files));
  ReliableSender sender =
      new_reliable_sender(gen, std::move(source), chunk_count(bundle_len, CLIP_FILES_CHUNK_BYTES));
  sender.window = CLIP_BUNDLE_WINDOW;
  sender.resend_after = CLIP_RESEND_AFTER_TICKS;
  return {std::move(sender), bundle_len};
}

}  // namespace quonvel::filexfer
