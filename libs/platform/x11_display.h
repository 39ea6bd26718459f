#pragma once
// The program's X display: whether it can be reached, asked apart from SDL (when SDL starts no
// video driver, the program tells a missing display from another failure by this), and what
// happens when it goes away under the running program.

#include <functional>

namespace quonvel::platform {

// Opens and closes a connection to `name` (null: the display DISPLAY names); true when it opened.
bool x11_display_opens(const char* name);

// The line the program writes to standard error when its display went away.
inline constexpr const char* kDisplayLostLine =
    "[x11] 디스플레이 연결이 끊어졌습니다. 프로그램을 끝냅니다.";
// The exit status of the program's end for a lost display.
inline constexpr int kDisplayLostStatus = 1;

// Ends the program once when a connection to the X display breaks, whichever thread finds it
// first: Xlib's own handler calls exit() on each thread that finds its connection broken, so the
// main thread and the clipboard thread ran the exit handlers at once (a double free). The first
// thread writes kDisplayLostLine. The thread that calls this (the main thread) then runs
// `end_on_main_thread`, which should not return (it ends the process; if it does return the
// process ends with kDisplayLostStatus); any other thread waits for the main thread's end, which
// follows as soon as it next asks its own connection anything, and ends the process itself with
// kDisplayLostStatus after `others_wait_ms` if it has not come. Call once SDL's video is up (it
// installs a handler of its own).
void end_program_when_display_lost(std::function<void()> end_on_main_thread,
                                   int others_wait_ms = 5000);

// For a helper process of the program: a lost display ends it at once and quietly (the program
// tells of it), with kDisplayLostStatus.
void end_quietly_when_display_lost();

}  // namespace quonvel::platform
