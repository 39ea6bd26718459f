/*
 * Reads the agent's chat commands for picture size and broken video, builds the filler a broken
 * picture carries, and logs the viewer's video requests. handle_size_command builds on
 * parse_size_command and merges the new size into the settings waiting to be applied.
 */
#include "testnet/agent_video_commands.h"

#include <algorithm>
#include <charconv>

#include "testnet/log.h"

namespace quonvel::testnet {

namespace {

constexpr std::string_view kSizeCommand = "!testnet size ";
constexpr int kMaxCommandSide = 4096;

// Each side must be a whole decimal number that is even and from 16 to 4096. A sign parses but
// fails the range, and trailing text fails the end check.
std::optional<int> side(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 16 || value > kMaxCommandSide || value % 2 != 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::pair<int, int>> parse_size_command(std::string_view text) {
  if (!text.starts_with(kSizeCommand)) return std::nullopt;
  text.remove_prefix(kSizeCommand.size());
  // Only the first space splits the sides, so "1280 720 x" leaves "720 x" as the height, which
  // fails.
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto w = side(text.substr(0, space));
  auto h = side(text.substr(space + 1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

bool handle_size_command(std::string_view text, std::optional<VideoSettings>& pending,
                         const VideoSettings& current, const std::string& device_id) {
  // Any text with the prefix counts as handled, even an unusable size, so it is never passed on as
  // chat.
  if (!text.starts_with(kSizeCommand)) return false;
  auto size = parse_size_command(text);
  if (!size) {
    log("agent {}: unusable size command: {}", device_id, text);
    return true;
  }
  // Starting from pending keeps an earlier pending change, such as fps, that the current settings
  // would undo.
  VideoSettings s = pending.value_or(current);
  s.width = size->first;
  s.height = size->second;
  pending = s;
  log("agent {}: picture size {}x{}", device_id, s.width, s.height);
  return true;
}

std::optional<bool> parse_broken_video_command(std::string_view text) {
  if (text == "!testnet video broken") return true;
  if (text == "!testnet video normal") return false;
  return std::nullopt;
}

protocol::Bytes refused_picture(std::size_t size) {
  // Bytes of 0xFF never form a 00 00 01 start code; at least 16 are sent even when size is
  // smaller.
  return protocol::Bytes(std::max<std::size_t>(size, 16), 0xFF);
}

void log_video_request(const protocol::ControlMsg& msg, const std::string& device_id) {
  if (auto* a = msg.get_if<protocol::ControlMsg::Av1Support>()) {
    log("agent {}: Av1Support({})", device_id, a->supported);
  } else if (msg.get_if<protocol::ControlMsg::RequestKeyframe>()) {
    log("agent {}: RequestKeyframe", device_id);
  }
}

}  // namespace quonvel::testnet
