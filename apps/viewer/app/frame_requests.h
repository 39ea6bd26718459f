#pragma once
// What the session overlay asked for in a pass, carried out by the session frame right after
// it: toolbar actions, the chat box and the phone text, settings that reach the remote side
// through the session's request cells, the view mode, the monitor choice and the file panes.
// Every request is taken (reset) when read, so each is carried out once. Main thread only.

#include <string>
#include <string_view>

namespace quonvel::viewer::app {

class App;

// All the requests of the last pass, in their order.
void apply_frame_requests(App& app);

// The outgoing chat and phone texts (taken): a phone gets them typed, a PC as chat.
void send_outgoing_texts(App& app);

// Starts the still picture shown while the remote side switches to another monitor.
void start_switch_bridge(App& app, std::uint8_t monitor);

// The debug log of monitor switches.
inline constexpr std::string_view kSwitchLog = "quonvel_viewer_switch.txt";

}  // namespace quonvel::viewer::app
