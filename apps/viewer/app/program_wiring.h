#pragma once
// What the program plugs into the seams that start empty: the font cache file, the remote
// pointer's pictures for the renderer, the X clipboard for every session and the start-up report.
// main() runs exactly this and a test runs it too, so a part the program leaves unplugged fails a
// test. Main thread only.

#include <chrono>
#include <cstdio>

#include "viewer/app/app.h"
#include "viewer/app/event_loop.h"

namespace quonvel::viewer::app {

// The interface fonts, with the file their baked atlas is kept in between starts. main() starts
// loading them before SDL (gui::FontPreload); the loop options ask for the same.
// `scale`: the window's scale factor (the fonts are baked at it).
gui::FontOptions program_font_options(double scale = 1.0);

// The program's loop options: the window is made at its first shown size (SDL's video must be
// up to measure the screen). Once the window (and with it the X display) is up, the loop's
// window callback opens the clipboard into `app.connect_env` and writes the start-up report to
// `report`; once the first card shows, the renderer prepares what the first typed character
// would wait for, and the report says when. `started` is when the process began; `app` must
// outlive the loop.
// `scale` is the desktop's window scale factor (platform::desktop_window_scale).
LoopOptions program_loop_options(App& app, std::chrono::steady_clock::time_point started,
                                 std::FILE* report = stdout, double scale = 1.0);

}  // namespace quonvel::viewer::app
