#include "viewer/gui/ui_map.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "base/diag.h"

namespace quonvel::viewer::gui {

namespace {

float g_window_scale = 1.0f;

struct Recorded {
  UiMapEntry entry;
  std::string place;  // empty: none
  ImGuiID id = 0;     // the ImGui item it stands for, when it is one
};

struct UiMap {
  bool kept_for_tests = false;
  std::vector<std::string> places;  // open places, innermost last
  std::vector<Recorded> building;   // the pass in progress
  std::vector<ImGuiID> background_building;
  ImGuiID keyboard_building = 0;
  std::vector<UiMapEntry> controls;  // the last complete pass, as listed
  std::optional<UiMapEntry> focus;   // its control with the keyboard, under its listed name
  std::optional<int> focus_chars;    // the characters of that control when it is a text field
  std::vector<ImGuiID> background;
  std::array<std::uint32_t, 4> video{0, 0, 0, 0};
  std::string written;
};

UiMap& map() {
  static UiMap m;
  return m;
}

void write_if_changed() {
  if (!base::debug_log_enabled()) return;
  std::string text = ui_map_text();
  if (text == map().written) return;
  base::debug_log_write(kUiMapFile, text);
  map().written = std::move(text);
}

// The entries as listed: a control with a place under "name [place]", and under its bare name
// while no other control of the pass shares it. `focus`: the first entry of the item `keyboard`
// under the first name it is listed by.
std::vector<UiMapEntry> listed(const std::vector<Recorded>& recorded, ImGuiID keyboard,
                               std::optional<UiMapEntry>& focus) {
  std::map<std::string_view, int> uses;
  for (const Recorded& r : recorded) ++uses[r.entry.name];
  std::vector<UiMapEntry> out;
  focus.reset();
  for (const Recorded& r : recorded) {
    const std::size_t first = out.size();
    if (r.place.empty() || uses[r.entry.name] == 1) out.push_back(r.entry);
    if (!r.place.empty()) {
      UiMapEntry placed = r.entry;
      placed.name = fmt::format("{} [{}]", r.entry.name, r.place);
      out.push_back(std::move(placed));
    }
    if (keyboard != 0 && r.id == keyboard && !focus) focus = out[first];
  }
  return out;
}

// The item ImGui laid out last, when the rectangle recorded covers it: a control's record
// follows the item it is drawn with (a field's frame is wider than its edit, a button is the
// item itself). A text recorded after an item lies beside it, not over it, and gets none.
ImGuiID last_item_within(float min_x, float min_y, float max_x, float max_y) {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr || !g->WithinFrameScope || g->LastItemData.ID == 0) return 0;
  const ImRect& item = g->LastItemData.Rect;
  constexpr float kSlack = 1.0f;
  const bool within = item.Min.x >= min_x - kSlack && item.Min.y >= min_y - kSlack &&
                      item.Max.x <= max_x + kSlack && item.Max.y <= max_y + kSlack;
  return within ? g->LastItemData.ID : 0;
}

}  // namespace

bool ui_map_enabled() { return map().kept_for_tests || base::debug_log_enabled(); }

void ui_map_keep_for_tests() { map().kept_for_tests = true; }

void ui_map_begin_pass() {
  if (!ui_map_enabled()) return;
  map().building.clear();
  map().background_building.clear();
  map().keyboard_building = 0;
}

void ui_map_set_window_scale(float scale) { g_window_scale = scale > 0 ? scale : 1.0f; }

void ui_map_record(std::string_view name, float min_x, float min_y, float max_x, float max_y) {
  if (!ui_map_enabled() || name.empty()) return;
  // A window that is not shown in this pass (an auto-sized window's first pass, measured at a
  // provisional place) has its controls elsewhere once it shows: they are left out until then.
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g != nullptr && g->WithinFrameScope && g->CurrentWindow != nullptr) {
    const ImGuiWindow* w = g->CurrentWindow;
    if (w->Hidden || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesCanSkipItems > 0) return;
  }
  // ImGui's hidden part of a label ("확인##rename") is no part of what a person sees.
  if (auto hidden = name.find("##"); hidden != std::string_view::npos && hidden > 0) {
    name = name.substr(0, hidden);
  }
  // Listed where the control shows in the window: the GUI's points times the window's scale.
  const float s = g_window_scale;
  const long x = std::lround(min_x * s), y = std::lround(min_y * s);
  map().building.push_back(Recorded{
      UiMapEntry{std::string(name), x, y, std::lround(max_x * s) - x, std::lround(max_y * s) - y},
      map().places.empty() ? std::string() : map().places.back(),
      last_item_within(min_x, min_y, max_x, max_y)});
}

void ui_map_item(std::string_view name) {
  if (!ui_map_enabled()) return;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ui_map_record(name, min.x, min.y, max.x, max.y);
}

void ui_map_background_item() {
  if (!ui_map_enabled()) return;
  map().background_building.push_back(ImGui::GetItemID());
}

void ui_map_close_button(std::string_view name) {
  if (!ui_map_enabled()) return;
  // ImGui puts it at the title bar's right end, a font size plus the frame padding each side.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* w = g.CurrentWindow;
  const ImRect bar = w->TitleBarRect();
  const float side = g.FontSize + g.Style.FramePadding.x * 2;
  ui_map_record(name, bar.Max.x - side, bar.Min.y, bar.Max.x, bar.Min.y + w->TitleBarHeight());
}

void ui_map_collapse_button(std::string_view name) {
  if (!ui_map_enabled()) return;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* w = g.CurrentWindow;
  const ImRect bar = w->TitleBarRect();
  const float side = g.FontSize + g.Style.FramePadding.x * 2;
  ui_map_record(name, bar.Min.x, bar.Min.y, bar.Min.x + side, bar.Min.y + w->TitleBarHeight());
}

void ui_map_set_keyboard_focus(ImGuiID id) { map().keyboard_building = id; }

void ui_map_end_pass() {
  if (!ui_map_enabled()) return;
  map().controls = listed(map().building, map().keyboard_building, map().focus);
  const ImGuiContext* g = ImGui::GetCurrentContext();
  map().focus_chars.reset();
  if (g != nullptr && map().focus && map().keyboard_building != 0 &&
      g->InputTextState.ID == map().keyboard_building) {
    map().focus_chars = g->InputTextState.CurLenW;
  }
  map().building.clear();
  map().keyboard_building = 0;
  map().background.swap(map().background_building);
  map().background_building.clear();
  write_if_changed();
}

void ui_map_set_video_rect(const std::array<std::uint32_t, 4>& rect) {
  if (!ui_map_enabled() || rect == map().video) return;
  map().video = rect;
  write_if_changed();
}

void ui_map_push_place(std::string_view place) { map().places.emplace_back(place); }
void ui_map_pop_place() {
  if (!map().places.empty()) map().places.pop_back();
}
UiMapPlace::UiMapPlace(std::string_view place) { ui_map_push_place(place); }
UiMapPlace::~UiMapPlace() { ui_map_pop_place(); }

std::vector<UiMapEntry> ui_map_entries() { return map().controls; }

bool ui_map_is_background(ImGuiID id) {
  return std::ranges::find(map().background, id) != map().background.end();
}

std::string ui_map_keyboard_focus() { return map().focus ? map().focus->name : std::string(); }

std::string ui_map_text() {
  std::string out;
  for (const UiMapEntry& e : map().controls) {
    out += fmt::format("{}\t{} {} {} {}\n", e.name, e.x, e.y, e.w, e.h);
  }
  if (const auto& f = map().focus) {
    if (const auto& chars = map().focus_chars) {
      out += fmt::format("focus chars: {}\t{} {} {} {}\n", *chars, f->x, f->y, f->w, f->h);
    }
    out += fmt::format("focus: {}\t{} {} {} {}\n", f->name, f->x, f->y, f->w, f->h);
  }
  const auto& v = map().video;
  out += fmt::format("video_rect\t{} {} {} {}\n", v[0], v[1], v[2], v[3]);
  return out;
}

}  // namespace quonvel::viewer::gui
