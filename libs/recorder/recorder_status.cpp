/*
 * Builds the text a user sees when recording stops by itself, and keeps the status that the
 * recorder thread and the main thread share. set_recorder_status records each event under the
 * status mutex and keeps `current` in step with the latest Started. take_recorder_events hands
 * over everything queued and leaves the queue empty.
 */
#include "recorder/recorder_status.h"

#include <utility>

#include <fmt/format.h>

namespace quonvel::recorder {

std::string RecorderStopReason::text() const {
  std::string text;
  switch (kind) {
    case Kind::LowDisk:
      // The integer division truncates to whole MiB: 104857600 free bytes reads as 100, and
      // anything under 1 MiB reads as 0.
      text = fmt::format("저장 드라이브 여유 공간이 {}MB로 100MB 이하가 되어 녹화를 중단했습니다.",
                         free_bytes / 1048576);
      break;
    case Kind::WriteFailed:
      text = fmt::format("녹화 파일 쓰기에 실패해 녹화를 중단했습니다: {}", detail);
      break;
    case Kind::Lost:
      text = fmt::format(
          "녹화 파일이 저장 위치에서 사라져 녹화를 중단했습니다: {} (폴더나 드라이브가 없어졌거나 "
          "파일이 지워졌습니다). 이 파일의 녹화는 남지 않았습니다.",
          detail);
      break;
  }
  // The note about the part that was kept is added after a space only when there is one.
  if (!kept.empty()) text += " " + kept;
  return text;
}

void set_recorder_status(RecorderStatus& status, RecorderStatusEvent event) {
  std::lock_guard lock(status.mutex);
  if (auto* started = std::get_if<RecorderStatusEvent::Started>(&event.value)) {
    status.current = started->path;
  } else {
    status.current.reset();
  }
  status.events.push_back(std::move(event));
}

std::vector<RecorderStatusEvent> take_recorder_events(RecorderStatus& status) {
  std::lock_guard lock(status.mutex);
  // Swapping in an empty vector under the lock means each event is handed out exactly once.
  return std::exchange(status.events, {});
}

}  // namespace quonvel::recorder
