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

#include "viewer/gui/ui_state.h"

struct ImDrawList;

namespace quonvel::viewer::gui {

// A file operation of either side, turned into the side's command by queue_pane_op.
struct PaneOp {
  struct Delete {
    std::string path;
  };
  struct Rename {
    std::string path, new_name;
  };
  struct NewFolder {
    std::string path;
  };
  struct Move {
    std::string src, dst;
  };
  struct Copy {
    std::string src, dst;
  };
  struct KnownFolder {
    std::uint8_t kind = 0;
  };
  std::variant<Delete, Rename, NewFolder, Move, Copy, KnownFolder> value;
};

FilePaneState& pane_of(UiState& ui, bool is_remote);
const FilePaneState& pane_of(const UiState& ui, bool is_remote);

// Draws one pane into `region` and applies what the operator did to it in this pass.
void draw_file_pane(UiState& ui, Rect region, bool is_remote);

// Opens a folder: path := it, selection emptied, ListDir queued.
void navigate_pane(UiState& ui, bool is_remote, const std::string& path);
// path and selection emptied, ShowDrives queued.
void show_pane_drives(UiState& ui, bool is_remote);
// The side's path joined with a name: the remote side's as join_remote_path ("/" folders with
// "/", others with "\"), this PC's with "/" and the name as it is ("\" is no separator here).
std::string pane_join_path(const UiState& ui, bool is_remote, std::string_view name);
// The last selected name (the current entry), or empty.
std::string selected_entry_name(const UiState& ui, bool is_remote);

// Whether the rows shown are those of the folder the pane names: not while a new folder's
// listing is awaited (the previous folder's rows still show) nor while the drive list is.
// Rows that are not current take no clicks or keys, and nothing is built from them.
bool pane_rows_current(const FilePaneState& pane);
// The selected names that a request may be built from, in selection order: those that are
// rows of the listing shown, and none at all while those rows are not current.
std::vector<std::string> pane_chosen_names(const FilePaneState& pane);
// Whether `name` is a row of the pane's current listing.
bool pane_shows_row(const FilePaneState& pane, std::string_view name);
// A new listing taken into the pane (the remote one as its file client published it): the rows,
// the folder they came from and the folder the pane names. The selection is emptied when the
// rows come from another folder than before, else keeps the names still listed.
void take_pane_listing(FilePaneState& pane, std::string path, std::string listing_path,
                       std::vector<protocol::ListingEntry> listing);
void queue_pane_op(UiState& ui, bool is_remote, PaneOp op);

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
