#pragma once
// What the recorder thread reports back to the application: parts started and why a recording
// stopped by itself. The recorder thread writes, the main thread takes the events, both under
// the status's mutex.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quonvel::recorder {

// Why a running recording stopped by itself.
struct RecorderStopReason {
  // Lost: the part file is no longer at its path (removed, its folder removed, its file
  // system gone); what was written to it is gone with it.
  enum class Kind { LowDisk, WriteFailed, Lost };
  Kind kind = Kind::WriteFailed;
  std::uint64_t free_bytes = 0;  // LowDisk
  std::string detail;            // WriteFailed: "<path> (<error>)"; Lost: the path
  // What became of the part being written when it could not be closed as usual (what of it
  // still plays, what was dropped); empty when it was closed whole.
  std::string kept;

  static RecorderStopReason low_disk(std::uint64_t free_bytes) {
    return {Kind::LowDisk, free_bytes, {}, {}};
  }
  static RecorderStopReason write_failed(std::string detail) {
    return {Kind::WriteFailed, 0, std::move(detail), {}};
  }
  static RecorderStopReason lost(std::string path) { return {Kind::Lost, 0, std::move(path), {}}; }
  // The text the user sees.
  std::string text() const;
  bool operator==(const RecorderStopReason&) const = default;
};

struct RecorderStatusEvent {
  struct Started {
    std::filesystem::path path;
    bool operator==(const Started&) const = default;
  };
  struct Stopped {
    RecorderStopReason reason;
    bool operator==(const Stopped&) const = default;
  };
  std::variant<Started, Stopped> value;
  bool operator==(const RecorderStatusEvent&) const = default;
};

struct RecorderStatus {
  std::mutex mutex;
  std::vector<RecorderStatusEvent> events;       // not yet taken, oldest first
  std::optional<std::filesystem::path> current;  // the part being written
};

// Records an event: Started makes its path the current part, Stopped clears it.
void set_recorder_status(RecorderStatus& status, RecorderStatusEvent event);

// Takes every pending event, oldest first.
std::vector<RecorderStatusEvent> take_recorder_events(RecorderStatus& status);

}  // namespace quonvel::recorder
