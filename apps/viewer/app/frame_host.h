#pragma once
// What a frame of the main window is drawn with: the GUI passes, the renderer and the console
// screens' host. The program's event loop installs the one over its GUI host; tests install a
// headless one. Also the session frame's own memory between frames. Main thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "viewer/gpu/renderer.h"
#include "viewer/gui/ui_state.h"
#include "viewer/screens/session_preview.h"

struct ImDrawData;

namespace quonvel::viewer::gui {
struct GuiRuntime;
struct ChatEdit;
}  // namespace quonvel::viewer::gui

namespace quonvel::viewer::app {

class ConsoleFrameHost;

// What one GUI pass left for the application core.
struct PassOutput {
  ImDrawData* draw = nullptr;
  std::optional<std::chrono::nanoseconds> repaint;  // none: no repaint asked for
  // The remote cursor shape id (0..10) matching the toolkit's pointer icon.
  std::uint8_t cursor_shape = 0;
  bool cursor_none = false;  // the toolkit wants no pointer icon
  bool wants_pointer = false, wants_keyboard = false;
  // The text-input caret area (points) while a text field has the keyboard.
  std::optional<gui::Rect> ime_area;
  float pixels_per_point = 1.0f;
};

class FrameHost {
 public:
  virtual ~FrameHost() = default;
  virtual gui::GuiRuntime& runtime() = 0;
  // One pass (window input, NewFrame, theme, `body`, layer order, Render). The pointer icon is
  // the caller's to set.
  virtual PassOutput pass(const std::function<void()>& body) = 0;
  // Closes a pass that a throw cut short, so the next one starts clean.
  virtual void abandon_pass() = 0;
  virtual void render_session(const gpu::SessionFrameInputs& in) = 0;
  virtual void render_gui_only(ImDrawData* draw) = 0;
  // The pre-session screens' host (none in tests that only draw sessions).
  virtual ConsoleFrameHost* console() = 0;
};

// The session frame's memory between frames, beside the App's own fields.
struct SessionFrameMemo {
  // The overlay's drawing function (the session screen's; tests replace it).
  std::function<void(gui::UiState&)> session_ui;
  // The file manager's status as last copied, and the file client's change counter then.
  std::string file_status_copied;
  std::uint64_t file_change_seen = UINT64_MAX;
  // The full screen the last session frame saw.
  bool fullscreen_seen = false;
  // The caret's rectangle the input method was last given (x, y, w, h in window pixels).
  std::optional<std::array<std::int32_t, 4>> ime_rect_given;
  // The preview's switches, read at the first preview frame.
  bool preview_read = false;
  std::optional<screens::PreviewSwitches> preview;
};

}  // namespace quonvel::viewer::app
