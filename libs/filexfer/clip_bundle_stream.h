#pragma once
// Produces a planned file set as one QVF1 bundle, chunk by chunk, for a reliable sender. The
// bundle always has exactly the announced length: a file that cannot be read, or that shrank
// since it was planned, contributes zeros for what is missing, and a file that grew is cut at
// its planned size.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <utility>

#include "filexfer/reliable.h"
#include "protocol/clip_bundle.h"

namespace quonvel::filexfer {

inline constexpr std::uint64_t CLIP_FILES_CHUNK_BYTES = 16'384;
inline constexpr std::uint64_t CLIP_BUNDLE_WINDOW = 48;
inline constexpr std::uint64_t CLIP_RESEND_AFTER_TICKS = 50;

class BundleChunkSource final : public ChunkSource {
 public:
  BundleChunkSource(protocol::Bytes header,
                    std::deque<std::pair<std::filesystem::path, std::uint64_t>> files);
  ~BundleChunkSource() override;
  BundleChunkSource(const BundleChunkSource&) = delete;
  BundleChunkSource& operator=(const BundleChunkSource&) = delete;

  ChunkResult next() override;

 private:
  void close_current();

  protocol::Bytes header_;
  std::size_t header_pos_ = 0;
  std::deque<std::pair<std::filesystem::path, std::uint64_t>> files_;
  bool has_current_ = false;
  int fd_ = -1;  // -1 with has_current_: the file could not be opened
  std::uint64_t remaining_ = 0;
};

// The sender for transfer `gen` (window 48, resend after 50 ticks) and the bundle's length.
std::pair<ReliableSender, std::uint64_t> start_clip_bundle_stream(
    std::uint32_t gen, const protocol::ClipBundlePlan& plan);

}  // namespace quonvel::filexfer
