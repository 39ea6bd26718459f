#pragma once
// The full-window backdrops of the overlay's modal layers: each absorbs every click below it
// (the toolbar, the remote screen) and darkens the picture. A backdrop blocks clicks from the
// pass after it first shows, since ImGui picks the hovered window from the previous pass.
// Every modal layer, backdrop and window, is in the foreground order and drawn in the overlay's
// layer order, so a later one (the settings over the file manager) lies wholly above an earlier
// one, and each lies above the full-screen bar, its pull tab, the thumbnail strip and the notices.

#include <cstdint>
#include <string_view>

#include "viewer/gui/layers.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

enum class BackdropHow {
  Area,   // an area at the top left of the screen's size, painted and sensed here
  Scrim,  // gui::draw_scrim (foreground)
};

enum class BackdropClick { Nothing, CancelPhoneInput, CloseSettings };

struct Backdrop {
  std::string_view id;
  BackdropHow how;
  gui::LayerOrder order;
  std::uint8_t alpha;  // black at this alpha
  BackdropClick click;
  bool covers;  // joins ui_rects (the whole window)
};

inline constexpr Backdrop kBackdrops[] = {
    {"mobile_input_scrim", BackdropHow::Area, gui::LayerOrder::Foreground, 120,
     BackdropClick::CancelPhoneInput, true},
    {"fm_modal_scrim", BackdropHow::Area, gui::LayerOrder::Foreground, 150, BackdropClick::Nothing,
     true},
    {"fm_remote_input_scrim", BackdropHow::Scrim, gui::LayerOrder::Foreground, 110,
     BackdropClick::Nothing, false},
    {"fm_remote_del_scrim", BackdropHow::Scrim, gui::LayerOrder::Foreground, 110,
     BackdropClick::Nothing, false},
    {"fm_local_input_scrim", BackdropHow::Scrim, gui::LayerOrder::Foreground, 110,
     BackdropClick::Nothing, false},
    {"fm_local_del_scrim", BackdropHow::Scrim, gui::LayerOrder::Foreground, 110,
     BackdropClick::Nothing, false},
    {"fm_close_confirm_scrim", BackdropHow::Scrim, gui::LayerOrder::Foreground, 110,
     BackdropClick::Nothing, false},
    {"fm_overwrite_scrim", BackdropHow::Scrim, gui::LayerOrder::Foreground, 110,
     BackdropClick::Nothing, false},
    {"qual_modal_scrim", BackdropHow::Area, gui::LayerOrder::Foreground, 140,
     BackdropClick::CloseSettings, true},
    {"clip_xfer_scrim", BackdropHow::Area, gui::LayerOrder::Foreground, 190, BackdropClick::Nothing,
     true},
    {"quick_drop_scrim", BackdropHow::Area, gui::LayerOrder::Foreground, 190,
     BackdropClick::Nothing, true},
    {"qv_modal_scrim", BackdropHow::Scrim, gui::LayerOrder::Foreground, 140, BackdropClick::Nothing,
     true},
};

// The backdrop of that identifier (it must be one of the table's).
const Backdrop& backdrop(std::string_view id);
// Draws the backdrop, applies its click result and adds its rectangle when it covers.
void draw_backdrop(gui::UiState& ui, const Backdrop& b);

}  // namespace quonvel::viewer::screens
