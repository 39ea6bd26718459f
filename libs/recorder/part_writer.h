#pragma once
// One MP4 part file, written while recording: a file type box, an initial movie box with empty
// tables and a movie-extends box, then one movie fragment (moof + mdat) about every two
// seconds. The file is a playable fragmented MP4 at every moment. Closing appends a complete
// index (a moov with stts/stss/stsc/stsz/co64 and the metadata last) and retypes every earlier
// index box to "free", so the result reads as an ordinary MP4 whose moov, and that moov's udta,
// end exactly at the end of the file.
//
// Owned and driven by the recorder thread. Every byte is written with pwrite at the offset the
// writer tracks itself: a failed or partial write changes none of the writer's bookkeeping, so a
// later attempt writes the same bytes to the same place and the index never points elsewhere.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "recorder/file_io.h"
#include "recorder/h264.h"
#include "recorder/metadata.h"
#include "recorder/mp4_box.h"

namespace quonvel::recorder {

inline constexpr std::uint32_t MOVIE_TIMESCALE = 1000;
inline constexpr std::uint32_t MEDIA_TIMESCALE = 90000;
inline constexpr std::uint64_t FRAGMENT_SPAN = 180000;
inline constexpr std::uint64_t FRAGMENT_MAX_BYTES = 0xFFFFFF;
inline constexpr std::uint64_t MP4_EPOCH_OFFSET = 2082844800;
inline constexpr std::uint64_t kFileTypeBoxSize = 36;
// Once this much of the file is written and not yet on its way to the disk, its writeback is
// started while recording goes on, so the close's sync has only the rest left to wait for.
// Large batches: the disk takes them in few large requests, and starting every fragment on its
// own blocked for milliseconds whenever the disk was still busy with the one before. Smaller
// batches (each fragment, 2 MiB) and this batch started in smaller pieces were no faster: most
// of the close's sync is the disk's flush, whose time follows the bytes written since the last
// flush, however early they were sent.
inline constexpr std::uint64_t WRITEBACK_BATCH = 4 << 20;

struct VideoTrackConfig {
  Bytes avcc;  // avcC payload
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PendingSample {
  std::uint32_t duration = 0;  // 90 kHz ticks
  std::uint32_t size = 0;
  bool key = false;
  Bytes bytes;  // the sample itself, until its fragment is written
};

struct ChunkRecord {
  std::uint64_t offset = 0;  // first media byte of the fragment
  std::uint32_t samples = 0;
};

// A sample the recorder thread holds back until its successor's decode time gives its duration.
struct HeldSample {
  Bytes bytes;
  bool key = false;
  std::uint64_t decode_time = 0;
};

struct FragmentWriter {
  // Managed by the recorder thread.
  std::optional<std::uint64_t> time_base;
  std::optional<std::uint64_t> last_decode_time;

  VideoTrackConfig track;
  // The open fragment's samples, which hold its media data, and that data's length. Each sample
  // keeps the memory it came in: the fragment's media is written from there in one call with
  // its header, never copied into one buffer first.
  std::vector<PendingSample> pending;
  std::uint64_t pending_bytes = 0;
  std::vector<std::uint32_t> durations;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> sync_samples;  // 1-based
  std::vector<ChunkRecord> chunks;
  std::vector<std::uint64_t> moof_offsets;
  std::optional<HeldSample> held;
  UniqueFd file;
  std::uint64_t position = 0;  // where the next byte goes
  // How far any write so far may have reached, a failed one included: past `position` only
  // after a failed write.
  std::uint64_t written_end = 0;
  // The bytes before it have had their writeback started.
  std::uint64_t writeback_from = 0;
  std::uint64_t init_moov_offset = kFileTypeBoxSize;
  std::uint64_t fragment_base = 0;
  std::uint32_t creation_time = 0;  // seconds since 1904
  std::uint32_t sequence = 0;       // fragments written
};

// The flushed samples, for the final index.
struct SampleTables {
  std::span<const std::uint32_t> durations;
  std::span<const std::uint32_t> sizes;
  std::span<const std::uint32_t> sync_samples;
  std::span<const ChunkRecord> chunks;
};

// Where the final index landed; the metadata rewrite needs both offsets.
struct ClosedPart {
  std::uint64_t moov_offset = 0;
  std::uint64_t udta_offset = 0;
};

// Seconds since 1904-01-01, capped to 32 bits; times before 1970 count as 1970.
std::uint32_t mp4_creation_time(WallTime t);

// Appends the 36-byte file type box.
void write_ftyp_box(Buffer& buf);

// The moov box and the offset of its udta box within it. Without tables: the initial moov with
// empty tables and mvex.
std::pair<Buffer, std::uint64_t> build_moov(const VideoTrackConfig& track,
                                            std::uint32_t creation_time,
                                            const std::optional<SampleTables>& tables,
                                            const RecordingMetadata& metadata);

// Creates `path` (it must not exist; an existing name, link or not, is never opened) and writes
// the file header. The error std::errc::file_exists tells the caller to try another name.
std::expected<FragmentWriter, std::error_code> open_part_file(const std::filesystem::path& path,
                                                              VideoTrackConfig track,
                                                              std::uint32_t creation_time,
                                                              const RecordingMetadata& metadata);

// Appends a sample to the open fragment and writes the fragment once it spans two seconds or
// holds more than 16 MiB. The writer keeps the sample's memory until then; a view is copied.
IoResult add_sample(FragmentWriter& w, Bytes&& sample, bool key, std::uint64_t decode_time,
                    std::uint32_t duration);
IoResult add_sample(FragmentWriter& w, ByteView sample, bool key, std::uint64_t decode_time,
                    std::uint32_t duration);

// Writes the open fragment as moof + mdat; nothing when no sample is pending. Starts the
// writeback of the whole pages written so far once they reach WRITEBACK_BATCH.
IoResult flush_fragment(FragmentWriter& w);

// Writes the pending fragment and the final moov with `metadata`, flushes them to disk, retypes
// the old index boxes to "free" and starts writing the retyped pages to the disk. On error the
// file stays in the state reached.
std::expected<ClosedPart, std::error_code> close_part_file(FragmentWriter& w,
                                                           const RecordingMetadata& metadata);

// The same, calling `after_step` after each step of closing with the step's name ("index",
// "index synced", "retyped", "synced"); when it returns false, closing stops there as a crash
// would (error std::errc::interrupted). For tests.
using CloseStepHook = std::function<bool(std::string_view step)>;
std::expected<ClosedPart, std::error_code> close_part_file(FragmentWriter& w,
                                                           const RecordingMetadata& metadata,
                                                           const CloseStepHook& after_step);

}  // namespace quonvel::recorder
