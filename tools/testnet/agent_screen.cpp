/*
 * Stands in for the screen of a customer PC: it reads each device's monitor sizes from the account
 * file, answers the viewer's monitor choice and thumbnail requests, notes requests only a real PC
 * would act on, and takes the "!testnet" chat commands that change what the viewer is shown. An
 * AgentScreen keeps the shown monitor, the pointer's shape and pin, and the still, pause and sound
 * flags. picture_sent turns the pointer into a CursorPos after each picture, and a monitor choice
 * raises a flag that take_switch hands out once. Messages leave through the send callback.
 */
#include "testnet/agent_screen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/clip_formats.h"
#include "protocol/input_msg.h"
#include "testnet/directory.h"
#include "testnet/log.h"

namespace quonvel::testnet {

using protocol::ControlMsg;

namespace {

constexpr std::size_t kMaxMonitors = 16;
constexpr int kMinSide = 16;
constexpr int kMaxSide = 4096;
constexpr int kMaxThumbnailWidth = 1920;
constexpr std::uint16_t kVkReturn = 13;
constexpr std::uint8_t kNormalCaptureRate = 60;  // pictures a second when not slowed down

// A colour of its own for each monitor, also behind its thumbnail.
constexpr std::array<std::array<std::uint8_t, 3>, 4> kMonitorColours{
    {{40, 90, 160}, {150, 60, 50}, {50, 130, 70}, {130, 100, 40}}};

// Accepts at most three decimal digits, with no sign or spaces, so the result is 0 to 999 or
// nothing: "2x" and "" fail, while "300" parses and the caller checks the range.
std::optional<int> parse_small_number(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "X Y": two fractions from 0 to 1.
std::optional<std::array<float, 2>> parse_fractions(std::string_view text) {
  // Exactly one space between the two numbers and nothing after: "0.25" alone fails at the missing
  // space, "1.5 0.5" fails the range, and NaN fails both comparisons.
  std::array<float, 2> out{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) {
      if (p == end || *p != ' ') return std::nullopt;
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, out[i]);
    if (ec != std::errc() || !(out[i] >= 0.0f && out[i] <= 1.0f)) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return out;
}

// A peer's text as one log line: control characters written as escapes, so a line break in it
// cannot start a line of its own (a notice of two lines stays one entry).
std::string one_line(std::string_view text) {
  // Bytes from 0x80 up pass unchanged, so UTF-8 text such as Hangul stays readable; byte 0x01
  // becomes the four characters \x01.
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

AgentScreenConfig parse_agent_screen(const nlohmann::json& device, const std::string& where) {
  AgentScreenConfig out;
  auto it = device.find("monitors");
  if (it == device.end() || it->is_null()) return out;
  auto bad = [&](const std::string& why) {
    return std::runtime_error(fmt::format("{}: \"monitors\" {}", where, why));
  };
  if (!it->is_array() || it->empty() || it->size() > kMaxMonitors) {
    throw bad(fmt::format("must list 1 to {} monitors", kMaxMonitors));
  }
  // The default monitor must be removed first, or 640x360 would stay as monitor 0 ahead of the
  // listed ones.
  out.monitors.clear();
  for (const auto& m : *it) {
    // Only integer pairs are accepted: ["640", 360] and a one-element [640] are both refused.
    if (!m.is_array() || m.size() != 2 || !m[0].is_number_integer() || !m[1].is_number_integer()) {
      throw bad("entries must be [width, height]");
    }
    auto w = m[0].get<std::int64_t>(), h = m[1].get<std::int64_t>();
    // Odd (641), too small (8) and too large (8192) sides are refused; after this check each side
    // fits the uint16 below.
    if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide || w % 2 || h % 2) {
      throw bad(
          fmt::format("size {}x{} is not even and {} to {} pixels", w, h, kMinSide, kMaxSide));
    }
    out.monitors.push_back({static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)});
  }
  return out;
}

std::map<std::string, AgentScreenConfig> agent_screens(const std::vector<Account>& accounts) {
  std::map<std::string, AgentScreenConfig> out;
  for (const auto& a : accounts) {
    for (const auto& d : a.devices) out[d.entry.device_id] = d.screen;
  }
  return out;
}

protocol::Bytes monitor_thumbnail_png(std::uint8_t index, int width, int height) {
  platform::ClipImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // Four colours repeat by index, so monitor 4 has monitor 0's colour and is told apart by its
  // five bars.
  const auto& colour = kMonitorColours[index % kMonitorColours.size()];
  // index + 1 light bars across the middle third: the monitor's number at a glance.
  const int bars = index + 1;
  // The width is cut into 2 * bars + 1 slots, with the bars in the odd ones. Index 1 at width 160
  // gives two bars with slot 32, at x 32 to 63 and 96 to 127. The slot is at least 1, so a very
  // narrow picture does not divide by zero.
  const int slot = std::max(1, width / (2 * bars + 1));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) *
                            4];
      const bool middle = y >= height / 3 && y < 2 * height / 3;
      const int k = x / slot;
      // k < 2 * bars + 1 stops the pattern in the columns left over by the rounded-down slot, so
      // there are never more than bars bars.
      const bool bar = middle && k % 2 == 1 && k < 2 * bars + 1;
      for (int c = 0; c < 3; ++c) {
        // The background adds 0 to 31 along the diagonals; the largest value, 160 plus 31, stays
        // within a byte.
        p[c] = bar ? 235 : static_cast<std::uint8_t>(colour[c] + ((x + y) & 0x1f));
      }
      p[3] = 255;
    }
  }
  auto png = platform::encode_png(image);
  if (!png) return {};
  return protocol::Bytes(png->begin(), png->end());
}

AgentScreen::AgentScreen(AgentScreenConfig config, std::string device_id, SendControl send,
                         LogFn log)
    : config_(std::move(config)),
      device_id_(std::move(device_id)),
      send_(std::move(send)),
      log_(std::move(log)) {
  // An empty list gets one 640x360 monitor, so shown_, which starts at 0, always indexes a
  // monitor.
  if (config_.monitors.empty()) config_.monitors.push_back({640, 360});
}

void AgentScreen::note(std::string_view text) const {
  if (log_) {
    log_(text);
  } else {
    log("agent {}: {}", device_id_, text);
  }
}

ControlMsg::MonitorList AgentScreen::monitor_list() const {
  ControlMsg::MonitorList list;
  list.current = shown_;
  for (std::size_t i = 0; i < config_.monitors.size(); ++i) {
    list.monitors.push_back(protocol::MonitorInfo{
        static_cast<std::uint8_t>(i), config_.monitors[i][0], config_.monitors[i][1], i == 0});
  }
  return list;
}

VideoSettings AgentScreen::shown_video(VideoSettings base) const {
  base.width = config_.monitors[shown_][0];
  base.height = config_.monitors[shown_][1];
  // The pattern follows the monitor index, so a switch changes what is drawn as well as its size.
  base.pattern = shown_;
  return base;
}

// Returns the flag and clears it, so each switch is reported once.
bool AgentScreen::take_switch() { return std::exchange(switched_, false); }

bool AgentScreen::control(const ControlMsg& msg) {
  if (auto* s = msg.get_if<ControlMsg::SelectMonitor>()) {
    // An index past the list is refused but still counts as handled: nothing is sent and the shown
    // monitor stays.
    if (s->index >= config_.monitors.size()) {
      note(
          fmt::format("monitor index {} refused ({} monitors)", s->index, config_.monitors.size()));
      return true;
    }
    shown_ = s->index;
    switched_ = true;
    const auto& m = config_.monitors[shown_];
    note(fmt::format("monitor index {} selected, {}x{}", shown_, m[0], m[1]));
    // The list is sent again so the viewer sees the new current monitor.
    send_(monitor_list());
  } else if (auto* t = msg.get_if<ControlMsg::RequestThumbnails>()) {
    // The width is clamped to 16..1920 and the height keeps the monitor's proportions: a 1280x1024
    // monitor at width 320 gives 256, and a 16x4096 one at width 1920 would give 491520.
    const int width = std::clamp<int>(t->width, kMinSide, kMaxThumbnailWidth);
    for (std::size_t i = 0; i < config_.monitors.size(); ++i) {
      const auto& m = config_.monitors[i];
      // A monitor far taller than wide would give an outsized picture: its height is capped.
      const int height =
          std::clamp(static_cast<int>(std::lround(static_cast<double>(width) * m[1] / m[0])), 1,
                     kMaxThumbnailWidth);
      ControlMsg::MonitorThumbnail thumb;
      thumb.monitor = static_cast<std::uint8_t>(i);
      thumb.a = static_cast<std::uint16_t>(width);
      thumb.b = static_cast<std::uint16_t>(height);
      // The image is empty when the PNG could not be made; the thumbnail is sent anyway.
      thumb.image = monitor_thumbnail_png(thumb.monitor, width, height);
      send_(thumb);
    }
    note(fmt::format("{} thumbnails {} wide", config_.monitors.size(), width));
  } else if (auto* a = msg.get_if<ControlMsg::SetAudio>()) {
    sound_on_ = a->enabled;
    note(sound_on_ ? "sound on" : "sound off");
  } else if (auto* c = msg.get_if<ControlMsg::SetCurtain>()) {
    note(c->enabled ? fmt::format("curtain on: {}", one_line(c->notice))
                    : std::string("curtain off"));
  } else if (auto* g = msg.get_if<ControlMsg::SetGamingMode>()) {
    note(g->enabled ? "gaming mode on" : "gaming mode off");
  } else if (msg.get_if<ControlMsg::SendSas>()) {
    note("Ctrl+Alt+Del");
  } else if (auto* k = msg.get_if<ControlMsg::MobileNavKey>()) {
    static constexpr const char* kNames[] = {"back", "home", "recent apps"};
    // Keys 0 to 2 have names; any other number is logged as unknown.
    note(k->key < 3 ? fmt::format("phone key {}", kNames[k->key])
                    : fmt::format("phone key {} (unknown)", k->key));
  } else {
    return false;
  }
  return true;
}

void AgentScreen::input(protocol::ByteView payload) {
  auto msg = protocol::decode_input_msg(payload);
  if (!msg) return;
  if (auto* t = std::get_if<protocol::TextInput>(&*msg)) {
    note(fmt::format("text input \"{}\"", one_line(t->text)));
  } else if (auto* e = std::get_if<protocol::InputEvent>(&*msg)) {
    // Of all input events, only a key press of Enter (virtual key 13) is noted.
    if (e->tag == static_cast<std::uint8_t>(protocol::InputEventTag::KeyDown) &&
        e->vk == kVkReturn) {
      note("key Enter");
    }
  }
}

bool AgentScreen::command(std::string_view text) {
  constexpr std::string_view kPrefix = "!testnet ";
  if (!text.starts_with(kPrefix)) return false;
  std::string_view rest = text.substr(kPrefix.size());
  if (rest == "pause" || rest == "resume") {
    paused_ = rest == "pause";
    send_(ControlMsg::SharePaused{paused_, false});
    note(rest == "pause" ? "sharing paused" : "sharing resumed");
    return true;
  }
  if (rest == "slow normal" || rest == "normal") {
    send_(ControlMsg::CaptureSlow{0, 0});
    note("capture normal");
    return true;
  }
  if (rest.starts_with("slow ")) {
    // Refused values still return true with a note, so no other part acts on them: "slow 0" fails
    // the range and "slow 2x" fails the parse.
    auto fps = parse_small_number(rest.substr(5));
    if (!fps || *fps < 1 || *fps > 255) {
      note("slow needs 1 to 255 pictures a second");
      return true;
    }
    // The viewer reads the first byte as the pictures a second the capture manages (not zero:
    // slow), the second as the rate it would normally reach.
    send_(ControlMsg::CaptureSlow{static_cast<std::uint8_t>(*fps), kNormalCaptureRate});
    note(fmt::format("capture slow, {} pictures a second", *fps));
    return true;
  }
  if (rest.starts_with("cursor ")) {
    auto shape = parse_small_number(rest.substr(7));
    // Three digits allow up to 999, so 300 parses and is refused here; a new shape shows with the
    // next CursorPos.
    if (!shape || *shape > 255) {
      note("cursor needs a shape id 0 to 255");
      return true;
    }
    cursor_shape_ = static_cast<std::uint8_t>(*shape);
    note(fmt::format("cursor shape {}", cursor_shape_));
    return true;
  }
  // This must be tested before the "pointer " prefix, or "follow" would go to parse_fractions and
  // be refused.
  if (rest == "pointer follow") {
    pointer_pin_.reset();
    note("pointer follows the square");
    return true;
  }
  if (rest.starts_with("pointer ")) {
    auto at = parse_fractions(rest.substr(8));
    if (!at) {
      note("pointer needs X and Y from 0 to 1, or follow");
      return true;
    }
    pointer_pin_ = at;
    note(fmt::format("pointer at {:.3f} {:.3f}", (*at)[0], (*at)[1]));
    return true;
  }
  if (rest == "still on" || rest == "still off") {
    still_ = rest == "still on";
    note(still_ ? "picture still" : "picture moving");
    return true;
  }
  return false;  // another part of the agent may know it
}

void AgentScreen::picture_sent(const VideoSource& video) {
  const auto [x, y] = pointer_pin_.value_or(video.marker_centre());
  auto unit = [](float f) {
    // Fractions are clamped to 0..1 and scaled to 0..65535: 0.25 gives lround(16383.75) = 16384,
    // and 1 gives 65535.
    return static_cast<std::uint16_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 65535.0f));
  };
  send_(ControlMsg::CursorPos{unit(x), unit(y), true, cursor_shape_});
}

}  // namespace quonvel::testnet
