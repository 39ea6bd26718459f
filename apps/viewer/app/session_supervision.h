#pragma once
// Session supervision, part of the idle step (App::supervise_session_early and
// App::supervise_session_late): the end of a session by the peer or by silence, the automatic
// reconnection to a registered PC or a customer's phone, the reduced video quality during file
// transfers and the clipboard paste requests. Main thread only.

#include <cstdint>

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

// Silence of more than this (after data has flowed) ends a session.
inline constexpr auto kSilenceLimit = std::chrono::seconds(15);

// Ends the open session: the session path stops, the helper's keys go nowhere, the pointer is
// released and the session is dropped.
void end_session(App& app);

// The operator cancelled the clipboard transfer `gen` from its panel: the clipboard thread is
// told, the panel closes at once, and a Ctrl+V held for the files is let go (its V dropped).
void cancel_clip_transfer(App& app, std::uint32_t gen);

// Clipboard sharing is in force while the window has the focus, control is on and the switch
// and the session allow it. Called wherever one of those may have changed: when sharing comes
// on, the clipboard thread is woken, and its next look sends what was copied while it was off.
void follow_clipboard_sharing(App& app);

// The user's quality settings as requests once a transfer is over: frames per second between
// 10 and 60, bit/s at least 200,000 (the product saturated to 32 bits; negative or NaN gives 0).
std::uint32_t fps_after_transfer(std::uint32_t fps_setting);
std::uint32_t bitrate_after_transfer(float mbps_setting);

}  // namespace quonvel::viewer::app
