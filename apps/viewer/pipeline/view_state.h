#pragma once
// What a session shows: the latest decoded picture and everything the remote side reports
// about its screen. Written only by the session's receive thread, read by the App's idle step
// and the renderer, each under the one mutex of SharedViewState and only for a copy.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/decoded_frame.h"
#include "protocol/control_msg.h"
#include "protocol/wire.h"
#include "viewer/pipeline/locked.h"

namespace quonvel::viewer::pipeline {

struct MonitorThumbnail {
  std::uint64_t generation = 0;  // the thumbnail counter's value when this one was stored
  protocol::Bytes image;
  bool operator==(const MonitorThumbnail&) const = default;
};

struct SessionViewState {
  // The latest decoded picture (NV12 or planar, see DecodedFrame); shared so that a copy of the
  // view state costs no picture copy. Empty until the first picture.
  std::shared_ptr<const codec::DecodedFrame> frame;
  std::vector<protocol::MonitorInfo> monitors;
  std::map<std::uint8_t, MonitorThumbnail> monitor_thumbnails;
  std::uint64_t change_counter = 0;  // moves with every change; readers repaint when it does
  std::uint64_t thumbnail_counter = 0;
  std::uint64_t keyframe_count = 0;  // pictures of key-flagged video messages
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float cursor_x = 0;  // fraction of the picture
  float cursor_y = 0;
  std::uint32_t frames_last_second = 0;
  float decode_ms = 0;
  // More messages waited behind the picture when it came: the receive thread is working
  // through a backlog, and a newer picture follows soon. Cleared (with the change counter
  // moved) once the thread has nothing more waiting.
  bool catching_up = false;
  bool cursor_visible = false;
  bool session_ended = false;
  bool share_paused = false;
  bool phone_locked = false;
  bool view_only = false;
  bool capture_slow = false;
  std::array<std::uint8_t, 2> capture_slow_bytes{0, 0};
  std::uint8_t cursor_shape = 0;
  std::uint8_t current_monitor = 0;
  std::uint8_t peer_kind = 0;  // 1: a phone
  // Why the stream cannot be shown: no decoder could be made for it, or the decoder refused a
  // key frame. Empty again once a picture comes. Video waits for the next key frame to try
  // again; everything else keeps flowing.
  std::string decoder_error;
};

using SharedViewState = Locked<SessionViewState>;

// The view state of a session that has not received anything yet.
SessionViewState new_session_view_state();

}  // namespace quonvel::viewer::pipeline
