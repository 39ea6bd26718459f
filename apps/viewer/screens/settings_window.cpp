/*
 * Draws the remote settings modal and turns its edits into requests. On the first pass after
 * opening, it snapshots the quality and recording settings; each open pass then draws the backdrop
 * and a 580 px panel, centred or at a dragged position, with the modal body inside it. In the pass
 * where the window closes, commit_settings compares the current values with the snapshots, fills
 * only the request fields that changed and drops the snapshots. A closed window found at the start
 * of a pass drops the snapshots and the position without committing.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/gui/chrome.h"
#include "viewer/gui/palette.h"
#include "viewer/screens/backdrops.h"
#include "viewer/screens/settings.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

constexpr float kWidth = 580;
constexpr float kTitleHeight = 42;

// Strips the C whitespace set from both ends, and returns an empty string when only whitespace is
// left.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// Floors to whole bits per second: 7.5 gives 7,500,000. The !(bits > 0) test also turns NaN, zero
// and negatives into 0, and values at or above the uint32 maximum saturate to it.
std::uint32_t saturating_bits(float mbps) {
  const double bits = std::floor(static_cast<double>(mbps) * 1'000'000.0);
  if (!(bits > 0)) return 0;
  if (bits >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(bits);
}

// Screen height minus 82, clamped to 260..680: 800 gives 680, and 300 gives 260.
float body_height(float screen_h) { return std::clamp(screen_h - 82, 260.0f, 680.0f); }

}  // namespace

// Tabs 0 and 3 are always shown, tabs 1 and 2 depend on their capability, and any other number is
// unavailable.
bool tab_available(std::uint8_t tab, bool cap_sound, bool cap_curtain) {
  switch (tab) {
    case 0:
    case 3:
      return true;
    case 1:
      return cap_sound;
    case 2:
      return cap_curtain;
    default:
      return false;
  }
}

recorder::RecordingSettings recording_settings_from_ui(const UiState& ui) {
  return recorder::RecordingSettings{
      .dir = trimmed(ui.rec_folder_text),
      .keep_count = std::clamp<std::uint32_t>(ui.rec_keep_count, 1, 999),
      .enabled = ui.rec_enabled,
      .keep = ui.rec_keep,
  };
}

// A relay route cancels gaming mode in effect without clearing the flag.
bool gaming_in_force(const UiState& ui) { return ui.gaming_mode && ui.route_kind != "relay"; }

void commit_settings(UiState& ui) {
  // Each snapshot is reset before the comparison, so a repeated call requests nothing until the
  // window is opened again.
  if (ui.recording_snapshot) {
    const recorder::RecordingSettings before = *ui.recording_snapshot;
    ui.recording_snapshot.reset();
    const recorder::RecordingSettings now = recording_settings_from_ui(ui);
    const bool stopped =
        std::holds_alternative<RecordingUiStatus::Stopped>(ui.recording_status.value);
    // A stopped recording that is still enabled counts as changed, so it is requested again.
    const bool equal = now.enabled == before.enabled && now.keep == before.keep &&
                       now.keep_count == before.keep_count && now.dir == before.dir &&
                       !(stopped && now.enabled);
    if (!equal) ui.recording_settings_request = now;
  }
  if (ui.quality_snapshot) {
    const QualitySnapshot before = *ui.quality_snapshot;
    ui.quality_snapshot.reset();
    // A change of under 0.01 Mbps is ignored. The bits requested never go below 200,000.
    if (std::fabs(ui.bitrate_mbps - before.bitrate) >= 0.01f)
      ui.bitrate_request = std::max<std::uint32_t>(saturating_bits(ui.bitrate_mbps), 200'000);
    if (ui.fps_limit != before.fps) ui.fps_request = ui.fps_limit;
    // The curtain text alone matters only when the curtain is on both before and after.
    if (ui.curtain_enabled != before.curtain ||
        (ui.curtain_enabled && before.curtain && ui.curtain_text != before.curtain_text))
      ui.curtain_request = CurtainRequest{ui.curtain_enabled, ui.curtain_text};
  }
}

void draw_settings_window(UiState& ui) {
  // Closed from outside: the snapshots and the position are dropped with no commit.
  if (!ui.settings_open) {
    ui.settings_window_pos.reset();
    ui.quality_snapshot.reset();
    ui.recording_snapshot.reset();
    return;
  }
  // Snapshots are taken only when missing, so they hold the values from when the window opened.
  if (!ui.quality_snapshot)
    ui.quality_snapshot =
        QualitySnapshot{ui.curtain_text, ui.bitrate_mbps, ui.fps_limit, ui.curtain_enabled};
  if (!ui.recording_snapshot) ui.recording_snapshot = recording_settings_from_ui(ui);

  draw_backdrop(ui, backdrop("qual_modal_scrim"));

  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const ImVec2 size(kWidth, kTitleHeight + body_height(screen.y));
  // Without a stored position the panel is centred on its own middle; a stored position is its
  // top-left corner.
  ImVec2 pos(screen.x / 2, screen.y / 2), pivot(0.5f, 0.5f);
  if (ui.settings_window_pos) {
    pos = ImVec2(ui.settings_window_pos->first, ui.settings_window_pos->second);
    pivot = ImVec2(0, 0);
  }
  bool open = true;
  ImVec2 drag(0, 0);
  Rect rect{};
  if (begin_area("원격 설정", pos, LayerOrder::Foreground, true, pivot, size)) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, rgba(21, 24, 30), 12.0f);
    dl->AddRect(min, max, rgba(42, 46, 54), 12.0f, 0, 1.0f);
    rect = Rect{min.x, min.y, max.x, max.y};
    // The window's content is drawn over that opaque fill: the dimmed picture does not show
    // through it.
    cover_opaque(ui, rect, 12.0f);
    draw_settings_modal(ui, open, drag, screen);
  }
  end_area();
  if (!open) ui.settings_open = false;
  // This tests the flag and not just open, so a close made anywhere in this pass commits in the
  // same pass.
  if (!ui.settings_open) commit_settings(ui);
  if ((drag.x != 0 || drag.y != 0) && ui.settings_window_pos) {
    auto& [x, y] = *ui.settings_window_pos;
    // The -460 limit is 120 - 580, which keeps 120 px of the panel on screen at either side and 60
    // px above the bottom. The max() keeps each upper bound no lower than its lower bound on a
    // tiny screen, as std::clamp requires.
    x = std::clamp(x + drag.x, -460.0f, std::max(screen.x - 120, -460.0f));
    y = std::clamp(y + drag.y, 0.0f, std::max(screen.y - 60, 0.0f));
  }
  // Pushed on every open pass. When begin_area returns false, the rect is all zero.
  ui.ui_rects.push_back(rect);
}

}  // namespace quonvel::viewer::screens
