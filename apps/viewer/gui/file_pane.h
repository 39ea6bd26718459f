#pragma once
// One pane of the two-pane file manager: the local computer ("내 PC") or the remote one
// ("고객 PC"), drawn by the same function told its side. The pane only edits the UiState:
// every action becomes a command in the side's queue (FileCmd for the remote pane,
// LocalPaneCmd for the local one), which the application core takes after the pass.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "viewer/gui/pane_folder.h"
#include "viewer/gui/ui_state.h"

struct ImDrawList;

namespace quonvel::viewer::gui {

// Draws one pane into `region` and applies what the operator did to it in this pass.
void draw_file_pane(UiState& ui, Rect region, bool is_remote);

// What the up button does from `path`: nullopt shows the drive list, else the folder opened.
std::optional<std::string> pane_up_target(std::string_view path);
// The parent in the path's own style (C:\Users → C:\, /home → /), none when there is none.
std::optional<std::string> pane_parent(std::string_view path);
// The last component of a path of either style (empty when it has none).
std::string path_last_name(std::string_view path);
// C:\ → C:; "/"-rooted drives keep their text.
std::string drive_card_name(std::string_view drive);
// Whether the drive card `index` shows as the current one for `path`.
bool drive_card_selected(const std::vector<std::string>& drives, std::size_t index,
                         std::string_view path);
// The label fitted into `max_width` by the estimated widths, with ".." when it was cut.
struct ShortLabel {
  std::string text;
  bool shortened = false;
};
ShortLabel shorten_label(std::string_view label, float max_width);
std::string format_entry_size(std::uint64_t bytes);
// Local time "2024-03-07 오후 3:05"; empty for 0 or a time that does not convert.
std::string format_entry_date(std::uint64_t unix_seconds);

struct FavouriteFolder {
  const char* label;
  std::uint8_t kind;
};
inline constexpr FavouriteFolder kFavouriteFolders[] = {
    {"바탕 화면", 1}, {"다운로드", 3}, {"문서", 2}, {"사진", 4},
    {"음악", 5},      {"동영상", 6},   {"홈", 0}};

// The drive glyph of the drive cards, centred at (cx, cy).
void paint_drive_glyph(ImDrawList* dl, float cx, float cy);

}  // namespace quonvel::viewer::gui
