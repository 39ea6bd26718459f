#pragma once
// The QVF1 bundle that carries a set of copied files through the clipboard: a header listing
// every entry (relative path, folder flag, size), then the files' contents in entry order.
// Here: the sender's plan of a set, its offer hash, the header's writer and a bounded reader.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire.h"

namespace quonvel::protocol {

inline constexpr std::uint32_t CLIP_BUNDLE_MAX_PATH = 4'096;
// Components a received path may have: a tree much deeper than this is hard to remove again.
inline constexpr std::size_t CLIP_BUNDLE_MAX_DEPTH = 64;
inline constexpr std::uint32_t CLIP_BUNDLE_MAX_ENTRIES = 1'000'000;
inline constexpr std::uint64_t CLIP_FILES_MAX_TOTAL = 0x8000'0000ull;
// What a received header's path bytes may add up to, whatever its count says.
inline constexpr std::uint64_t CLIP_BUNDLE_MAX_PATH_BYTES = 64ull << 20;
inline constexpr std::string_view CLIP_BUNDLE_MAGIC = "QVF1";

struct ClipBundleEntry {
  bool is_dir = false;
  std::string path;  // relative, '/'-separated, first component is a top-level item
  std::uint64_t size = 0;
  bool operator==(const ClipBundleEntry&) const = default;
};

struct ClipBundlePlan {
  std::vector<ClipBundleEntry> entries;
  std::vector<std::filesystem::path> file_paths;  // one per file entry, in order
  std::vector<std::uint64_t> mtimes;              // one per file entry, Unix seconds
  std::uint64_t total = 0;                        // sum of the file sizes
  std::uint64_t header_len = 8;                   // bytes of the header these entries make

  std::uint64_t bundle_len() const { return header_len + total; }
};

// Adds one file; false when it cannot be read or the bundle would grow past what a receiver
// accepts (header and contents together at most CLIP_FILES_MAX_TOTAL).
bool plan_add_file(const std::filesystem::path& full, const std::string& relative,
                   ClipBundlePlan& plan);
// Adds a folder and everything below it. Links to folders inside the tree are not followed.
bool plan_add_dir_tree(const std::filesystem::path& full, const std::string& relative,
                       ClipBundlePlan& plan);
// The plan of the clipboard's file list; absent when it failed or came out empty. Top-level
// items all land in one folder at the receiver, so a name taken before (ASCII case ignored) is
// numbered: "report.txt", "report (2).txt", "report (3).txt".
std::optional<ClipBundlePlan> build_clip_bundle_plan(
    const std::vector<std::filesystem::path>& paths);

std::uint64_t fnv1a_update(std::uint64_t state, ByteView bytes);
inline constexpr std::uint64_t FNV1A_OFFSET_BASIS = 0xCBF2'9CE4'8422'2325ull;
// Identifies a set: entries and modification times, so touching a file changes it.
std::uint64_t offer_hash(const ClipBundlePlan& plan);

Bytes encode_clip_bundle_header(const std::vector<ClipBundleEntry>& entries);

// Whether `path` may become a path below the extraction folder: valid UTF-8, 1..4,096 bytes,
// no NUL or '\', not absolute, no drive prefix, no empty, "." or ".." component.
bool is_safe_bundle_path(std::string_view path);

// Something the header is read from, a piece at a time.
class BundleByteReader {
 public:
  virtual ~BundleByteReader() = default;
  // Fills `out` completely or returns false.
  virtual bool read_exact(std::uint8_t* out, std::size_t len) = 0;
  // How many bytes are left, when the reader knows; used only to size buffers.
  virtual std::optional<std::uint64_t> remaining() const { return std::nullopt; }
};

// Reads and checks a header incrementally: the magic, a count of at most 1,000,000, each
// entry's path (safe, at most CLIP_BUNDLE_MAX_DEPTH components). Memory is bounded by what the
// stream really holds.
std::expected<std::vector<ClipBundleEntry>, std::string> read_clip_bundle_header(
    BundleByteReader& reader);

// A reader over bytes in memory.
class MemoryBundleReader final : public BundleByteReader {
 public:
  explicit MemoryBundleReader(ByteView bytes) : bytes_(bytes) {}
  bool read_exact(std::uint8_t* out, std::size_t len) override;
  std::optional<std::uint64_t> remaining() const override { return bytes_.size() - pos_; }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

}  // namespace quonvel::protocol
