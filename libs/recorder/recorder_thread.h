#pragma once
// The recorder thread: takes the frames the receive thread hands over, starts a part file on
// the first usable key frame and at every change of picture size, writes fragments, watches the
// free disk space and, on a stop request, closes the open part and records the end of control.
// Only H.264 is recorded; any loss (a dropped frame, another codec) makes it wait for the next
// key frame. It reports through the shared RecorderStatus and returns the finished parts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "recorder/metadata.h"
#include "recorder/part_cut_short.h"
#include "recorder/part_writer.h"
#include "recorder/patch.h"
#include "recorder/recorder_sink.h"
#include "recorder/recorder_status.h"
#include "recorder/store.h"

namespace quonvel::recorder {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::milliseconds RECEIVE_TIMEOUT{500};
inline constexpr std::chrono::seconds DISK_CHECK_INTERVAL{2};
inline constexpr std::uint64_t LOW_DISK_LIMIT = 104857600;  // 100 MiB
inline constexpr std::uint32_t PART_NUMBER_LIMIT = 1000;
inline constexpr std::uint64_t LAST_SAMPLE_MIN_DURATION = 3000;  // 1/30 s at 90 kHz

// What the recorder asks of the outside world; tests replace them.
struct RecorderSeams {
  const base::Clock* clock = &base::system_clock();
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space =
      free_disk_space;
};

struct OpenPart {
  FragmentWriter writer;
  std::filesystem::path path;
  SteadyTime first_arrival{};
  WallTime start{};
  std::uint32_t part_number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The thread's state, moved into the thread at start.
struct RecorderState {
  bool keep = true;
  std::uint64_t keep_count = 10;
  std::filesystem::path folder;
  std::optional<OpenPart> open_part;
  RecordingInfo info;
  std::vector<FinishedPart> finished;
  std::optional<std::string> base_name;
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
  std::shared_ptr<RecorderStatus> status = std::make_shared<RecorderStatus>();
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight_bytes =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint32_t part_counter = 0;
  bool waiting_for_key = true;
  RecorderSeams seams;
};

// The thread body: runs until Stop, a closed channel, a write error or low disk space.
std::vector<FinishedPart> recorder_loop(RecorderState state, base::Receiver<RecorderMsg> rx);

// Remembers the SPS (when it parses) and the PPS found in a parameter-set message.
void update_parameter_sets(RecorderState& state, ByteView bytes);

// Closes the open part, if any, and lists it in `finished`. A part no longer at its path is
// not listed (Lost). A part whose writing fails is cut back to its last whole fragment and
// closed there, listed when that close succeeds; the error (WriteFailed, "<path> (<error>)")
// then says in `kept` what of it was kept.
std::expected<void, RecorderStopReason> finish_part(RecorderState& state,
                                                    std::optional<WallTime> control_end);

// The note of a stop reason for a part cut short.
std::string cut_short_note(const CutShortPart& cut);

// 90 kHz ticks from `first` to `at` (0 when `at` is earlier), saturating.
std::uint64_t ticks_since(SteadyTime first, SteadyTime at);

}  // namespace quonvel::recorder
