#pragma once
// What the agents write to the service's log so that a test can follow a session from outside:
// each input event and control message the viewer sent, and each session's end with its reason
// and the counts of what went each way. Also the "end ID" command read from standard input,
// which makes the agent of that device end its session as the customer would.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/control_msg.h"
#include "protocol/input_msg.h"

namespace quonvel::testnet {

// "input KeyDown vk=0x41", "input MouseMove x=0.500 y=0.500", "input text len=3"...
std::string describe_input(const protocol::InputMsg& msg);
// "control SetBitrate bps=600000", "control Hello value=1 name=op detail=운영자"...
std::string describe_control(const protocol::ControlMsg& msg);

// What one agent session counted, each way.
struct AgentTraffic {
  std::uint64_t video_sent = 0, audio_sent = 0, control_sent = 0, chat_sent = 0;
  std::uint64_t input_received = 0, control_received = 0, chat_received = 0, clip_received = 0,
                file_received = 0;
};

// Why a session ended.
enum class AgentEndReason { ViewerSessionEnd, Silence, Command, Stopped, Disconnected };
std::string_view end_reason_text(AgentEndReason reason);
// "agent ID: session ended (viewer SessionEnd); sent video=.. audio=..; received input=.. ..."
std::string describe_session_end(std::string_view device_id, AgentEndReason reason,
                                 const AgentTraffic& traffic);

// The "end ID" requests from standard input: requested per device, taken by its agent.
void request_session_end(const std::string& device_id);
bool take_session_end_request(const std::string& device_id);
// The "say ID TEXT" requests from standard input: TEXT is a command of the customer at that
// device ("!clip text …", "!testnet cursor 3"...), handled by its agent as if the viewer's chat
// had carried it, without a chat answer. Taken one at a time, in order.
void request_agent_line(const std::string& device_id, std::string text);
std::optional<std::string> take_agent_line(const std::string& device_id);
// Handles one line of standard input; false when the line is not a command.
bool handle_agent_command(std::string_view line);
// Reads commands from standard input on a thread of its own until the input ends; a line that
// is not an agent command goes to `other` (false: not understood).
void start_agent_command_reader(std::function<bool(std::string_view)> other = {});

}  // namespace quonvel::testnet
