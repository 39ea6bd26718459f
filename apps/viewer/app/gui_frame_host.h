#pragma once
// The program's FrameHost: passes, the renderer and the console screens over the window's GUI
// host.

#include <memory>

#include "viewer/app/frame_host.h"

namespace quonvel::viewer::gui {
class GuiHost;
}

namespace quonvel::viewer::app {

std::shared_ptr<FrameHost> gui_frame_host(gui::GuiHost& host);

// The remote cursor shape id that stands for a toolkit pointer icon (ImGuiMouseCursor).
std::uint8_t shape_for_gui_cursor(int cursor);

}  // namespace quonvel::viewer::app
