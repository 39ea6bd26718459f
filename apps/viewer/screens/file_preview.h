#pragma once
// The file manager's sample data for the "file" design preview: this PC's name, both panes
// with drives and listings, and a transfer under way.

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

void fill_file_preview_sample(gui::UiState& ui);

}  // namespace quonvel::viewer::screens
