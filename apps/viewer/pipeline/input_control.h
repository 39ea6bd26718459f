#pragma once
// The session's input and control thread: announces the viewer, sends the operator's input
// events (pointer moves merged per batch), turns the handle's request cells into control
// messages, and keeps an idle session alive with an empty control message every half second.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/channel.h"
#include "base/clock.h"
#include "protocol/input_msg.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::viewer::pipeline {

// Idle time after which an empty control message keeps the session alive. The thread sleeps
// until then unless input or a wake-up comes: whoever stores a request cell sends
// InputEvent::Wake after it, and the cells are looked at after every wake-up.
inline constexpr auto kKeepAliveAfter = std::chrono::milliseconds(500);
// Keep-alives followed by a repeated announcement.
inline constexpr std::uint32_t kRepeatedAnnouncements = 5;

// The request cells the thread consumes; shared with the App through the handle.
struct RequestCells {
  std::shared_ptr<std::atomic<bool>> av1_off;
  std::shared_ptr<std::atomic<bool>> keyframe_request;
  std::shared_ptr<std::atomic<std::uint32_t>> bitrate_request;
  std::shared_ptr<std::atomic<std::uint32_t>> fps_request;
  std::shared_ptr<std::atomic<bool>> sas_request;
  std::shared_ptr<std::atomic<bool>> end_request;
  std::shared_ptr<std::atomic<std::int32_t>> monitor_request;
  std::shared_ptr<std::atomic<std::uint32_t>> thumbnail_request;
  std::shared_ptr<std::atomic<std::int8_t>> audio_request;
  std::shared_ptr<std::atomic<std::int8_t>> gaming_request;
  std::shared_ptr<Locked<CurtainRequest>> curtain_request;
  std::shared_ptr<InputFlush> input_flush;  // may be null
};

struct InputControlContext {
  transport::OutboundQueue queue;
  std::shared_ptr<session_crypto::SessionCipher> cipher;
  base::Receiver<protocol::InputEvent> input;
  std::string hello_name;
  std::string hello_detail;
  std::uint32_t hello_value = 0;
  RequestCells cells;
  std::function<int()> count_av1_decoders;
  // Times the wait for input and the keep-alives.
  const base::Clock* clock = &base::system_clock();
};

// Runs until the input channel disconnects.
void run_input_control_thread(InputControlContext ctx);

}  // namespace quonvel::viewer::pipeline
