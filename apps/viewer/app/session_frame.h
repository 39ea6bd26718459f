#pragma once
// One frame of the session screen: the state the session threads share is brought into the
// user interface, one overlay pass runs, what the operator asked for in it is carried out, and
// the remote picture, the remote cursor and the overlay are drawn. Main thread only.

#include <chrono>
#include <string_view>

namespace quonvel::viewer::app {

class App;

void session_frame(App& app);

// The overlay's pass as the session frame and the preview run it: the overlay function (the
// App's injected one, else the session screen's) under the frame host. Returns false without
// a frame host.
struct PassOutput;
bool run_overlay_pass(App& app, PassOutput& out);

// The clipboard transfer's status copied into the overlay's panel fields.
void copy_clip_transfer_status(App& app);

// The help shown once when a phone session starts.
inline constexpr std::string_view kPhoneHelpToast =
    "휴대폰 조작: 오른쪽 클릭 = 뒤로 · 가운데 클릭 = 홈 · Ctrl+휠 = 확대/축소 · Ctrl+드래그 = "
    "두 손가락(핀치·회전)";

}  // namespace quonvel::viewer::app
