#pragma once
// What a pass needs besides the UiState: the baked fonts, the repaint requests, the clock, the
// texture store and the layer order. One per ImGui context, reached through the context's
// io.UserData so that widgets keep the plain call shape of ImGui's own. Main thread only.

#include <imgui.h>

#include <string>
#include <string_view>

#include "base/clock.h"
#include "viewer/gui/fonts.h"
#include "viewer/gui/frame_pacer.h"
#include "viewer/gui/layers.h"
#include "viewer/gui/texture_store.h"

namespace quonvel::viewer::gui {

// One text painted by the screens, as tests read it back.
struct PaintedText {
  std::string text;
  ImVec2 pos{};
  float size = 0;
  ImU32 colour = 0;
};

// Where painted texts and tooltips are reported while a test listens (nothing otherwise).
struct ChatEdit;

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void painted(const PaintedText& text) = 0;
  virtual void tooltip(std::string_view text) = 0;
};

struct GuiRuntime {
  FontSet fonts;
  RepaintScheduler repaint;
  const base::Clock* clock = &base::system_clock();
  TextureStore* textures = nullptr;
  LayerStack layers;
  TextSink* text_sink = nullptr;
  ChatEdit* chat_edit = nullptr;  // the chat box, where the chat window and phone card draw it
  // Window events ImGui has not been given by this pass (the input method holds them, or the
  // pointer's changes come one a pass): what the operator did before them is not all seen yet.
  bool input_waiting = false;
  // The control (no text field) that Tab gave the keyboard focus to; 0 once a click, Tab or its
  // screen going away takes the focus from it. Kept by the widgets and begin_pass.
  ImGuiID tab_focus = 0;
  bool tab_focus_drawn = false;  // the control was drawn in the current pass
};

// Attaches the runtime to the current ImGui context (it must outlive the context's use).
void install_runtime(GuiRuntime* runtime);
GuiRuntime& runtime();

// Starts a pass: the theme, the layer list; ImGui::NewFrame is the caller's.
void begin_pass();
// Ends a pass before ImGui::Render: applies the layer order.
void end_pass();
// After a pass's widgets: the keyboard focus moves at the start of the next pass (a move asked
// for in this one, such as a card focusing its first field or Tab, or the release of a widget
// that held the keyboard and was not drawn because its screen has gone). That pass should come
// at once, so the next key lands in the field that should have it instead of being spent on
// the move.
bool keyboard_focus_moving();
// Whether the keyboard focus is on an item although no item is active: a control that Tab gave
// it to, or an item Tab is giving it to in this pass (ImGui activates a text field only when it
// is drawn). A screen that puts the keyboard into its first field when idle leaves it there.
bool keyboard_focus_taken();

}  // namespace quonvel::viewer::gui
