#pragma once
// The agent's screen as the viewer's session frame sees it: the monitors a device has (from the
// account file's per-device "monitors", a list of [width, height] pairs; one 640x360 monitor
// when absent), the choice among them, thumbnails, the pointer that follows the pattern's
// square, sound on and off, and the customer-side states the operator can be shown:
//   "!testnet cursor N"        the pointer's shape id
//   "!testnet pointer X Y"     the pointer stays at X, Y (fractions of the picture, 0 to 1)
//   "!testnet pointer follow"  the pointer follows the square again
//   "!testnet still on|off"    the picture stops changing (the same picture is sent on) or moves
//   "!testnet pause|resume"    the customer pauses or resumes screen sharing (while paused
//                              neither pictures nor sound are sent)
//   "!testnet slow N|normal"   the screen capture is slow (N pictures a second) or normal again
//                              ("!testnet normal" also)
// Requests that only a real customer PC would act on (curtain, gaming mode, Ctrl+Alt+Del, phone
// keys and typed text) are logged.
//
// Owned and driven by one agent's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocol/control_msg.h"
#include "protocol/wire.h"
#include "testnet/media.h"

namespace quonvel::testnet {

struct Account;

struct AgentScreenConfig {
  // Each monitor's size; even, 16 to 4096 pixels a side, at most 16 monitors.
  std::vector<std::array<std::uint16_t, 2>> monitors{{640, 360}};
};

// The "monitors" member of one device of the account file; throws std::runtime_error naming
// `where` when it is malformed.
AgentScreenConfig parse_agent_screen(const nlohmann::json& device, const std::string& where);
// The screen of every device of the accounts, by device id.
std::map<std::string, AgentScreenConfig> agent_screens(const std::vector<Account>& accounts);

// A PNG picture of monitor `index` at `width` x `height` (its own colour, the number of the
// monitor as bars): what a thumbnail of that monitor shows.
protocol::Bytes monitor_thumbnail_png(std::uint8_t index, int width, int height);

class AgentScreen {
 public:
  using SendControl = std::function<void(const protocol::ControlMsg&)>;
  using LogFn = std::function<void(std::string_view)>;
  // `log` defaults to the service's log, with the device id in front.
  AgentScreen(AgentScreenConfig config, std::string device_id, SendControl send, LogFn log = {});

  // The monitor list to announce, with the monitor shown as current.
  protocol::ControlMsg::MonitorList monitor_list() const;
  // `base` with the size and pattern of the monitor shown.
  VideoSettings shown_video(VideoSettings base) const;

  // A control message of the viewer; true when it was one of the screen's.
  bool control(const protocol::ControlMsg& msg);
  // True once after a monitor switch: the picture must change to shown_video() with a key
  // frame.
  bool take_switch();
  // The payload of an input message of the viewer (typed text and Enter are logged).
  void input(protocol::ByteView payload);
  // A chat line of the viewer; true when it was one of the commands above.
  bool command(std::string_view chat_text);
  // After every picture sent: the pointer follows the square.
  void picture_sent(const VideoSource& video);
  bool sound_on() const { return sound_on_; }
  // The picture stands still ("!testnet still on").
  bool still() const { return still_; }
  std::uint8_t shown() const { return shown_; }
  // The customer paused sharing ("!testnet pause").
  bool paused() const { return paused_; }

 private:
  void note(std::string_view text) const;

  AgentScreenConfig config_;
  std::string device_id_;
  SendControl send_;
  LogFn log_;
  std::uint8_t shown_ = 0;
  std::uint8_t cursor_shape_ = 0;
  std::optional<std::array<float, 2>> pointer_pin_;
  bool still_ = false;
  bool switched_ = false;
  bool sound_on_ = true;
  bool paused_ = false;
};

}  // namespace quonvel::testnet
