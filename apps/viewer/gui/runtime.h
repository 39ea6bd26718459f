#pragma once
// What a pass needs besides the UiState: the baked fonts, the repaint requests, the clock, the
// texture store and the layer order. One per ImGui context, reached through the context's
// io.UserData so that widgets keep the plain call shape of ImGui's own. Main thread only.

#include "base/clock.h"
#include "viewer/gui/fonts.h"
#include "viewer/gui/frame_pacer.h"
#include "viewer/gui/layers.h"
#include "viewer/gui/texture_store.h"

namespace quonvel::viewer::gui {

struct GuiRuntime {
  FontSet fonts;
  RepaintScheduler repaint;
  const base::Clock* clock = &base::system_clock();
  TextureStore* textures = nullptr;
  LayerStack layers;
};

// Attaches the runtime to the current ImGui context (it must outlive the context's use).
void install_runtime(GuiRuntime* runtime);
GuiRuntime& runtime();

// Starts a pass: the theme, the layer list; ImGui::NewFrame is the caller's.
void begin_pass();
// Ends a pass before ImGui::Render: applies the layer order.
void end_pass();

}  // namespace quonvel::viewer::gui
