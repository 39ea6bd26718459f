/*
 * Turns what a viewer sends (input events and control messages), and the end of an agent session
 * with its traffic counts, into one-line log texts, and carries commands read from standard input
 * to the agents. The thread from start_agent_command_reader passes each line to
 * handle_agent_command, which files "end ID" in a set and "say ID TEXT" in a queue per device;
 * take_session_end_request and take_agent_line remove them again by device id. Both stores are
 * shared between the reading thread and the takers, so every access holds end_mutex.
 */
#include "testnet/agent_log.h"

#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "testnet/log.h"

namespace quonvel::testnet {

namespace {

using protocol::ControlMsg;
using protocol::InputEventTag;

// One lock guards both the end requests and the say queues, not only the end requests: the reader
// thread adds to them while other threads take from them.
std::mutex end_mutex;
// A set, so asking twice to end the same device before it is taken still yields one request and a
// single true from take_session_end_request.
std::set<std::string> end_requests;                          // guarded by end_mutex
// Lines per device id, oldest first; a device's queue stays in the map, empty, once its lines have
// been taken.
std::map<std::string, std::deque<std::string>> agent_lines;  // guarded by end_mutex

std::string describe_event(const protocol::InputEvent& e) {
  // The raw tag is cast to the enum, so a tag that no case names reaches the default and is logged
  // as its number.
  switch (static_cast<InputEventTag>(e.tag)) {
    case InputEventTag::MouseMove:
      return fmt::format("input MouseMove x={:.3f} y={:.3f}", e.x(), e.y());
    case InputEventTag::MouseDown:
      return fmt::format("input MouseDown button={} x={:.3f} y={:.3f}", e.button, e.x(), e.y());
    case InputEventTag::MouseUp:
      return fmt::format("input MouseUp button={} x={:.3f} y={:.3f}", e.button, e.x(), e.y());
    case InputEventTag::Wheel:
      return fmt::format("input Wheel lines={}", e.lines());
    case InputEventTag::KeyDown:
      // {:#04x} counts the 0x in its width of four and pads with zeros: vk 0x41 gives 0x41, and vk
      // 5 gives 0x05.
      return fmt::format("input KeyDown vk={:#04x}", e.vk);
    case InputEventTag::KeyUp:
      return fmt::format("input KeyUp vk={:#04x}", e.vk);
    case InputEventTag::RelativeMove:
      return fmt::format("input RelativeMove dx={} dy={}", e.dx(), e.dy());
    case InputEventTag::Key2:
      return fmt::format("input Key2 button={} vk={:#04x}", e.button, e.vk);
    default:
      return fmt::format("input tag={}", e.tag);
  }
}

}  // namespace

std::string describe_input(const protocol::InputMsg& msg) {
  // Typed text is logged by its length in bytes only, never its content; two Hangul syllables in
  // UTF-8 give len=6.
  if (const auto* text = std::get_if<protocol::TextInput>(&msg)) {
    return fmt::format("input Text len={}", text->text.size());
  }
  return describe_event(std::get<protocol::InputEvent>(msg));
}

std::string describe_control(const ControlMsg& msg) {
  // Each alternative of the variant gets its own line, chosen at compile time. Free text such as
  // the curtain notice, paths, titles and image data is logged by size only, while Hello's name
  // and detail are written whole.
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ControlMsg::RequestKeyframe>) {
          return "control RequestKeyframe";
        } else if constexpr (std::is_same_v<T, ControlMsg::SetBitrate>) {
          return fmt::format("control SetBitrate bps={}", m.bps);
        } else if constexpr (std::is_same_v<T, ControlMsg::SetFps>) {
          return fmt::format("control SetFps fps={}", m.fps);
        } else if constexpr (std::is_same_v<T, ControlMsg::ScreenSize>) {
          return fmt::format("control ScreenSize a={} b={}", m.a, m.b);
        } else if constexpr (std::is_same_v<T, ControlMsg::CursorPos>) {
          return fmt::format("control CursorPos x={} y={} visible={} shape={}", m.x, m.y, m.visible,
                             m.shape);
        } else if constexpr (std::is_same_v<T, ControlMsg::SendSas>) {
          return "control SendSas";
        } else if constexpr (std::is_same_v<T, ControlMsg::SelectMonitor>) {
          return fmt::format("control SelectMonitor index={}", m.index);
        } else if constexpr (std::is_same_v<T, ControlMsg::MonitorList>) {
          return fmt::format("control MonitorList current={} count={}", m.current,
                             m.monitors.size());
        } else if constexpr (std::is_same_v<T, ControlMsg::Hello>) {
          return fmt::format("control Hello value={} name={} detail={}", m.value, m.name, m.detail);
        } else if constexpr (std::is_same_v<T, ControlMsg::Av1Support>) {
          return fmt::format("control Av1Support supported={}", m.supported);
        } else if constexpr (std::is_same_v<T, ControlMsg::SessionEnd>) {
          return "control SessionEnd";
        } else if constexpr (std::is_same_v<T, ControlMsg::SetAudio>) {
          return fmt::format("control SetAudio enabled={}", m.enabled);
        } else if constexpr (std::is_same_v<T, ControlMsg::SetGamingMode>) {
          return fmt::format("control SetGamingMode enabled={}", m.enabled);
        } else if constexpr (std::is_same_v<T, ControlMsg::SetCurtain>) {
          return fmt::format("control SetCurtain enabled={} notice_len={}", m.enabled,
                             m.notice.size());
        } else if constexpr (std::is_same_v<T, ControlMsg::RequestThumbnails>) {
          return fmt::format("control RequestThumbnails width={}", m.width);
        } else if constexpr (std::is_same_v<T, ControlMsg::MonitorThumbnail>) {
          return fmt::format("control MonitorThumbnail monitor={} bytes={}", m.monitor,
                             m.image.size());
        } else if constexpr (std::is_same_v<T, ControlMsg::PeerKind>) {
          return fmt::format("control PeerKind kind={}", m.kind);
        } else if constexpr (std::is_same_v<T, ControlMsg::SharePaused>) {
          return fmt::format("control SharePaused paused={} phone_locked={}", m.paused,
                             m.phone_locked);
        } else if constexpr (std::is_same_v<T, ControlMsg::MobileNavKey>) {
          return fmt::format("control MobileNavKey key={}", m.key);
        } else if constexpr (std::is_same_v<T, ControlMsg::MobileControl>) {
          return fmt::format("control MobileControl enabled={}", m.enabled);
        } else if constexpr (std::is_same_v<T, ControlMsg::CaptureSlow>) {
          return fmt::format("control CaptureSlow flag={} value={}", m.flag, m.value);
        } else if constexpr (std::is_same_v<T, ControlMsg::WindowInfo>) {
          return fmt::format("control WindowInfo path_len={} title_len={}", m.path.size(),
                             m.title.size());
        } else {
          return "control signal";
        }
      },
      msg.value);
}

// The switch has no default, so each enumerator returns from its case; a value outside them falls
// out to "unknown".
std::string_view end_reason_text(AgentEndReason reason) {
  switch (reason) {
    case AgentEndReason::ViewerSessionEnd:
      return "viewer SessionEnd";
    case AgentEndReason::Silence:
      return "silence";
    case AgentEndReason::Command:
      return "command";
    case AgentEndReason::Stopped:
      return "stopped";
    case AgentEndReason::Disconnected:
      return "disconnected";
  }
  return "unknown";
}

// The counts follow a fixed order, each way: with video_sent 12 and input_received 4, the rest
// print as 0, since AgentTraffic starts every count at zero.
std::string describe_session_end(std::string_view device_id, AgentEndReason reason,
                                 const AgentTraffic& t) {
  return fmt::format(
      "agent {}: session end ({}); sent video={} audio={} control={} chat={}; received input={} "
      "control={} chat={} clip={} file={}",
      device_id, end_reason_text(reason), t.video_sent, t.audio_sent, t.control_sent, t.chat_sent,
      t.input_received, t.control_received, t.chat_received, t.clip_received, t.file_received);
}

void request_session_end(const std::string& device_id) {
  std::lock_guard lock(end_mutex);
  end_requests.insert(device_id);
}

bool take_session_end_request(const std::string& device_id) {
  std::lock_guard lock(end_mutex);
  // erase gives the number removed, 0 or 1 in a set, so a request is taken once: a second call for
  // the same id is false.
  return end_requests.erase(device_id) != 0;
}

void request_agent_line(const std::string& device_id, std::string text) {
  std::lock_guard lock(end_mutex);
  agent_lines[device_id].push_back(std::move(text));
}

std::optional<std::string> take_agent_line(const std::string& device_id) {
  std::lock_guard lock(end_mutex);
  auto it = agent_lines.find(device_id);
  // A device with no queue yet and one whose queue has been emptied both read as nothing to take.
  if (it == agent_lines.end() || it->second.empty()) return std::nullopt;
  std::string text = std::move(it->second.front());
  it->second.pop_front();
  return text;
}

bool handle_agent_command(std::string_view line) {
  // Only trailing newline, carriage return and space characters are stripped, so "end PC-1\r\n"
  // names PC-1; a leading space leaves the line unrecognised.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  constexpr std::string_view kSay = "say ";
  if (line.starts_with(kSay)) {
    std::string_view rest = line.substr(kSay.size());
    const auto space = rest.find(' ');
    // The id runs to the first space and the text is everything after it, inner spaces kept. "say
    // PC-1" has no text and "say  x" has an empty id, so both are refused.
    if (space == 0 || space == std::string_view::npos || space + 1 == rest.size()) return false;
    std::string id(rest.substr(0, space));
    request_agent_line(id, std::string(rest.substr(space + 1)));
    log("command: say {}", id);  // the text may be clipboard content: not logged
    return true;
  }
  constexpr std::string_view kEnd = "end ";
  // The id is everything after "end ", spaces included; "end " alone is trimmed to "end" and fails
  // the prefix test.
  if (line.substr(0, kEnd.size()) != kEnd || line.size() == kEnd.size()) return false;
  std::string id(line.substr(kEnd.size()));
  request_session_end(id);
  log("command: end {}", id);
  return true;
}

void start_agent_command_reader(std::function<bool(std::string_view)> other) {
  // Blocked in a read until the input ends; the process may end under it.
  std::thread([other = std::move(other)] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // getline has already dropped the newline; empty lines are skipped without a log, and agent
      // commands go no further.
      if (line.empty() || handle_agent_command(line)) continue;
      // Without a handler, or when the handler returns false, the line is logged as not
      // understood.
      if (!other || !other(line)) log("command not understood: {}", line);
    }
  }).detach();
}

}  // namespace quonvel::testnet
