#pragma once
// Produces a planned file set as one QVF1 bundle, chunk by chunk, for a reliable sender. A file
// that grew since it was planned is cut at its planned size. A file that can no longer be read
// (removed, unreadable, shorter than planned, no longer a regular file) fails the source: the
// sender's `failure` then names it, and the transfer is to be cancelled (ClipMsg::FilesCancel)
// with kClipSendFailedNotice, so that nothing incomplete reaches the other clipboard as if whole.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string_view>
#include <utility>

#include "filexfer/reliable.h"
#include "protocol/clip_bundle.h"

namespace quonvel::filexfer {

inline constexpr std::uint64_t CLIP_FILES_CHUNK_BYTES = 16'384;
inline constexpr std::uint64_t CLIP_BUNDLE_WINDOW = 48;
inline constexpr std::uint64_t CLIP_RESEND_AFTER_TICKS = 50;
// The notice for the user when a copied file could not be read while it was sent ({}: the
// sender's failure).
inline constexpr std::string_view kClipSendFailedNotice =
    "복사한 파일을 읽지 못해 보내기를 취소했습니다: {}";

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
  int fd_ = -1;
  std::filesystem::path path_;  // of the file being read
  std::uint64_t remaining_ = 0;
};

// The sender for transfer `gen` (window 48, resend after 50 ticks) and the bundle's length.
std::pair<ReliableSender, std::uint64_t> start_clip_bundle_stream(
    std::uint32_t gen, const protocol::ClipBundlePlan& plan);

}  // namespace quonvel::filexfer
