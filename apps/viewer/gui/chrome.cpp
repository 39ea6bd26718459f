/*
 * Wraps the ImGui and SDL calls the rest of the GUI uses for fixed-position areas, full-screen
 * layers and the native window. begin_area and draw_scrim each open a borderless ImGui window with
 * zero padding and border, then register it with runtime().layers at a given order, so stacking
 * follows the program's layers rather than ImGui's focus. draw_scrim and raise_layer then lift a
 * window to the top of its order. Every native-window helper does nothing on a null SDL_Window.
 * drop_display_connection and window_ops_for act only when SDL reports an X11 subsystem.
 */
#include "viewer/gui/chrome.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <imgui_internal.h>
#include <sys/socket.h>

#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"

namespace quonvel::viewer::gui {

bool begin_area(const char* id, ImVec2 pos, LayerOrder order, bool interactable, ImVec2 pivot,
                ImVec2 size) {
  ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
  // A size with either side zero or negative counts as none. The window then sizes itself to its
  // content through AlwaysAutoResize.
  const bool sized = size.x > 0 && size.y > 0;
  if (sized) ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoNav;
  if (!sized) flags |= ImGuiWindowFlags_AlwaysAutoResize;
  if (!interactable) flags |= ImGuiWindowFlags_NoInputs;
  // Padding and border are read when Begin opens the window, so they are pushed only around Begin;
  // the area's content keeps the caller's style.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const bool open = ImGui::Begin(id, nullptr, flags);
  ImGui::PopStyleVar(2);
  // The window joins the layer stack in every pass, whether or not Begin says its content should
  // be drawn.
  runtime().layers.add_current(order);
  return open;
}

ImGuiWindow* end_area() {
  // The window is taken before End, because after End the current window is the parent again.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImGui::End();
  return w;
}

void draw_scrim(const char* id, std::uint8_t alpha) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(screen, ImGuiCond_Always);
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(id, nullptr, flags);
  ImGui::PopStyleVar(2);
  runtime().layers.add_current(LayerOrder::Foreground);
  // The whole screen as one item that takes clicks and drags, so nothing below gets them.
  ImGui::SetCursorScreenPos(ImVec2(0, 0));
  // The size is held to at least one point on each side, because ImGui rejects a zero-sized
  // invisible button. A zero display size still gets an item that blocks input.
  ImGui::InvisibleButton("##scrim", ImVec2(std::max(screen.x, 1.0f), std::max(screen.y, 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  ui_map_background_item();
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), screen, rgba(0, 0, 0, alpha));
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImGui::End();
  // Raised after End so the backdrop covers foreground windows added earlier in the pass. A window
  // meant to sit above it calls raise_layer after drawing the scrim.
  runtime().layers.raise(w);
}

void raise_layer(ImGuiWindow* window) {
  if (window) runtime().layers.raise(window);
}

void draw_window_border() {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The half-point offset puts the one-point line on pixel centres just inside the window's edge.
  // The foreground draw list draws it over every window.
  ImGui::GetForegroundDrawList()->AddRect(
      ImVec2(0.5f, 0.5f), ImVec2(screen.x - 0.5f, screen.y - 0.5f), BORDER, 0.0f, 0, 1.0f);
}

void show_window(SDL_Window* window) {
  if (window) SDL_ShowWindow(window);
}

void minimize_window(SDL_Window* window) {
  if (window) SDL_MinimizeWindow(window);
}

void place_window(SDL_Window* window, int x, int y, int width, int height) {
  if (!window) return;
  // Always-on-top is cleared before the window is moved and sized, so the placed window stacks
  // like any other.
  SDL_SetWindowAlwaysOnTop(window, SDL_FALSE);
  SDL_SetWindowPosition(window, x, y);
  SDL_SetWindowSize(window, width, height);
  SDL_ShowWindow(window);
}

bool is_window_maximized(SDL_Window* window) {
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
}

void drop_display_connection(SDL_Window* window) {
  if (!window) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // A failed query or a subsystem other than X11 leaves the connection as it is.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // A shutdown, not a close: the descriptor's number is not freed for another thread's next
  // open, and nothing of Xlib's (or the GL driver's) teardown runs.
  (void)::shutdown(ConnectionNumber(info.info.x11.display), SHUT_RDWR);
}

std::unique_ptr<platform::WindowOps> window_ops_for(SDL_Window* window) {
  if (!window) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  // Without X11 there are no window-manager drags, and the caller gets null.
  return platform::make_x11_window_ops(info.info.x11.display, info.info.x11.window);
}

}  // namespace quonvel::viewer::gui
