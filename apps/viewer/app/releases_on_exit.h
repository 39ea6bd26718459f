#pragma once
// The program's end, whichever way it comes (the end dialog, the window's close, SIGTERM or
// SIGINT): what the remote PC has down is released there, and the releases get a short while to
// reach it before the process ends. Main thread.

#include <chrono>
#include <cstdint>

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

// How long the end waits at most for the releases to reach the remote PC: a PC that stopped
// answering does not hold the program's end up.
inline constexpr std::chrono::milliseconds kReleasesOnExitLimit{300};
// How long the end dialog's exit waits at most for the session's end to be acknowledged by the
// PC before the connections close.
inline constexpr std::chrono::milliseconds kSessionEndWait{250};

// KeyUp for every key and MouseUp for every button the remote PC has down (release_all_at_remote),
// then a wait of at most kReleasesOnExitLimit until they are on their way: the session's input
// thread has handed them to the stream, and the PC has acknowledged all the stream holds. No wait
// when nothing was down.
void release_all_before_exit(App& app);

// Whether the input events sent to the session so far have reached the PC by `until` (steady
// time): the input thread has handed them to the stream, and the PC has acknowledged the stream
// whole, more of it than `acknowledged_before`. What the session cannot tell is not waited for.
bool session_input_delivered(const ConnectedSession& session, std::uint64_t acknowledged_before,
                             std::chrono::steady_clock::time_point until);

}  // namespace quonvel::viewer::app
