#pragma once
// The agent's picture-size command and the log lines of the viewer's video requests.
//
// "!testnet size W H" sent as chat: the encoder is opened again at W x H (even, 16..4096) and
// the next picture is a key frame. "!testnet video broken": every picture from the next on is
// sent as bytes an H.264 decoder refuses (its key flag kept), so the viewer meets a stream it
// cannot show; "!testnet video normal" sends real pictures again, from a key frame. Av1Support
// and RequestKeyframe from the viewer are logged.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/control_msg.h"
#include "testnet/media.h"

namespace quonvel::testnet {

// The size a "!testnet size W H" text asks for; none for any other text or an unusable size.
std::optional<std::pair<int, int>> parse_size_command(std::string_view text);

// When `text` is the size command: sets the pending encoder settings (the current ones, or those
// already pending, with the new size), logs it and returns true.
bool handle_size_command(std::string_view text, std::optional<VideoSettings>& pending,
                         const VideoSettings& current, const std::string& device_id);

// True for "!testnet video broken", false for "!testnet video normal", none for other texts.
std::optional<bool> parse_broken_video_command(std::string_view text);

// What a broken picture carries in place of `size` bytes of H.264: no start code, so the
// decoder finds no unit in it and refuses it.
protocol::Bytes refused_picture(std::size_t size);

// Logs the viewer's AV1 support and key-frame requests.
void log_video_request(const protocol::ControlMsg& msg, const std::string& device_id);

}  // namespace quonvel::testnet
