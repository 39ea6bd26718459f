#pragma once
// Starting and stopping a recording: the checks on the recording folder before the recorder
// thread starts, the recorder thread itself, and the handle the application keeps while the
// recording runs. The application hooks the handle's sink into the session.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "recorder/metadata.h"
#include "recorder/patch.h"
#include "recorder/recorder_sink.h"
#include "recorder/recorder_status.h"
#include "recorder/recorder_thread.h"
#include "recorder/settings.h"

namespace quonvel::recorder {

inline constexpr const char* kWriteTestFileName = ".quonvel_write_test.tmp";
inline constexpr const char* kRecorderThreadName = "quonvel-recorder";

// Why a recording could not start.
struct RecordStartError {
  enum class Kind {
    FolderNotSet,
    FolderNotAbsolute,
    FolderCreateFailed,
    FolderNotWritable,
    LowDisk
  };
  Kind kind = Kind::FolderNotSet;
  std::error_code error;         // FolderCreateFailed, FolderNotWritable
  std::uint64_t free_bytes = 0;  // LowDisk

  // The text the user sees.
  std::string text() const;
};

// The running recording. Dropping a handle that was not stopped stops the recorder without a
// control end and discards its finished parts.
class RecorderHandle {
 public:
  RecorderHandle() = default;
  RecorderHandle(RecorderHandle&&) noexcept = default;
  RecorderHandle& operator=(RecorderHandle&& other) noexcept;
  ~RecorderHandle();

  // The receive thread's end of this recording (a new sender of the recorder channel).
  RecorderSink sink() const { return RecorderSink{stop_sender, in_flight_bytes, dropped}; }
  bool running() const { return thread.joinable(); }

  RecordingStoreConfig config;
  base::Sender<RecorderMsg> stop_sender;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight_bytes;
  std::shared_ptr<std::atomic<bool>> dropped;
  std::shared_ptr<RecorderStatus> status;
  std::thread thread;
  // Where the thread leaves its finished parts; empty when it ended by an exception.
  std::shared_ptr<std::optional<std::vector<FinishedPart>>> result;
};

// Checks the folder (set, absolute, created, writable, enough free space), then starts the
// recorder thread, seeded with the session's latest parameter-set message when there is one.
std::expected<RecorderHandle, RecordStartError> start_recorder(
    const RecordingStoreConfig& config, const RecordingInfo& info,
    const std::optional<Bytes>& param_sets, RecorderSeams seams = {});

// Ends the recorder thread (after it has closed its part, with `control_end` when given) and
// returns its finished parts; nothing when it was already stopped or ended by an exception.
std::vector<FinishedPart> stop_recorder(RecorderHandle& handle,
                                        std::optional<WallTime> control_end);

}  // namespace quonvel::recorder
