#pragma once
// The frame drawn by the stand-in of redraw_frame until the frame dispatch lands: the program
// installs a painter that draws the GUI-only frame.

#include <functional>

namespace quonvel::viewer::app {

class App;
std::function<void(App&)>& stand_in_frame_painter();

}  // namespace quonvel::viewer::app
