#pragma once
// Full-window layers and the native window: the modal backdrop, the one-point window border,
// and show/minimise/place/maximised on the SDL window. Main thread, inside or between passes.

#include <imgui.h>

#include <cstdint>
#include <memory>

#include "platform/window_ops.h"

#include "viewer/gui/layers.h"

struct SDL_Window;
struct ImGuiWindow;

namespace quonvel::viewer::gui {

// Begins a borderless, background-free area at a fixed position in the given order; returns
// whether its content should be drawn. end_area() must follow either way. With a known size
// the area shows from its first pass (ImGui hides a self-sizing window for one pass).
bool begin_area(const char* id, ImVec2 pos, LayerOrder order, bool interactable,
                ImVec2 pivot = ImVec2(0, 0), ImVec2 size = ImVec2(0, 0));
// Ends the area and returns its window (for raise_layer).
ImGuiWindow* end_area();

// A full-screen black backdrop at the given alpha that swallows every click and drag below it.
void draw_scrim(const char* id, std::uint8_t alpha);
// Moves a window shown in this pass to the top of its order (above a backdrop drawn before it).
void raise_layer(ImGuiWindow* window);
// Drawn last on every screen of the borderless window while it is not fullscreen.
void draw_window_border();

void show_window(SDL_Window* window);
void minimize_window(SDL_Window* window);
void place_window(SDL_Window* window, int x, int y, int width, int height);
bool is_window_maximized(SDL_Window* window);
// Ends the window system's connection that `window` was made on, without closing anything
// through it: the X server drops the window (and all else the connection made) at once, where
// the process's end alone leaves it on screen until the system has taken the process's memory
// back. Nothing may use that connection afterwards: for the last step before the process ends.
void drop_display_connection(SDL_Window* window);
// The window manager's move and resize drags for an SDL window on X11 (nothing elsewhere).
std::unique_ptr<platform::WindowOps> window_ops_for(SDL_Window* window);

}  // namespace quonvel::viewer::gui
