#pragma once
// Test equipment: runs the media tools installed beside the build (ffmpeg, ffprobe, exiftool,
// AtomicParsley) and makes H.264 fixtures with ffmpeg.

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/testing/tool_needed.h"
#include "recorder/h264.h"

namespace quonvel::recorder::testing {

using base::testing::run_tool;
using base::testing::TempDir;
using base::testing::tool_needed;
using base::testing::ToolResult;

// Encodes `frames` frames of ffmpeg's test pattern with libx264 into a raw Annex B stream with
// access unit delimiters; `extra` is added to the ffmpeg command line (pixel format, profile,
// x264 options). Returns the stream bytes, or none when ffmpeg failed.
std::optional<Bytes> make_h264_stream(const std::filesystem::path& out, const std::string& size,
                                      int frames, const std::vector<std::string>& extra);

// Splits an Annex B stream with delimiters into access units (each starting at its delimiter).
std::vector<Bytes> split_access_units(const Bytes& stream);

// The AVCC form of an access unit: 4-byte lengths, delimiters and filler left out.
Bytes to_sample(ByteView access_unit);
Bytes to_sample(const AccessUnitScan& scan);

Bytes read_all(const std::filesystem::path& file);

// Runs `fn` with the process's file size limit set to `limit` bytes; writes beyond it fail with
// EFBIG after writing what fits (a stand-in for a full disk).
template <typename Fn>
auto with_file_size_limit(std::uint64_t limit, Fn fn) {
  struct rlimit old_limit {};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = limit;
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = fn();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  return result;
}

// Sets TZ (and re-reads it) for the object's lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace quonvel::recorder::testing
