#pragma once
// The receiving end of a clipboard file set: the archive the chunks are written to, and its
// extraction into the work folder, ending with the extracted items on the clipboard.
//
// Extraction works relative to directory descriptors and never follows a link, so no entry can
// leave its extraction folder whatever its path says. Runs on the clipboard thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard_backend.h"
#include "protocol/wire.h"

namespace quonvel::clipfiles {

inline constexpr std::size_t BUNDLE_IO_BUFFER = 256 * 1024;

// Appends received bundle chunks to the archive file (created 0600, never through a link).
class ArchiveWriter {
 public:
  static std::expected<std::unique_ptr<ArchiveWriter>, std::string> create(
      const std::filesystem::path& path);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  bool write(protocol::ByteView bytes);
  bool flush();

 private:
  explicit ArchiveWriter(int fd) : fd_(fd) {}
  int fd_;
  protocol::Bytes buffer_;
};

struct IncomingClipBundle {
  std::uint32_t gen = 0;
  std::uint64_t hash = 0;  // the offer's hash, 0 when no offer was known
  std::filesystem::path archive_path;
  std::unique_ptr<ArchiveWriter> writer;  // open while chunks arrive
};

using ClipLog = std::function<void(std::string_view)>;

// Extracts the bundle of `transfer` (or reuses this session's finished extraction of the same
// set) and puts the top-level items on the clipboard. Returns the file list's fingerprint when
// the clipboard took it, and then counts one local paste. The archive is deleted in every case.
std::optional<std::uint64_t> apply_clip_bundle(IncomingClipBundle transfer,
                                               std::uint64_t session_value,
                                               platform::ClipboardBackend& clipboard,
                                               std::atomic<std::uint32_t>& local_paste_count,
                                               const ClipLog& log = {});

// Reads the archive at `archive` and extracts it into `folder` (created if missing).
// Returns the top-level items in the order of their first entry.
std::expected<platform::PathList, std::string> extract_clip_bundle(
    const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace quonvel::clipfiles
