#pragma once
// The folder a file-manager pane shows and the requests made on it: which folder the operator
// asked for, which rows belong to it, the listings taken in from the file client (or the local
// side), and the operations and dialogs built from the rows. The pane acts only on the folder
// the operator asked for: rows of another folder are shown as awaited, and a dialog acts on
// the folder (and entries) it was opened on, or refuses.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "viewer/gui/ui_state.h"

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

// Opens a folder: path := it, selection emptied, ListDir queued.
void navigate_pane(UiState& ui, bool is_remote, const std::string& path);
// path and selection emptied, ShowDrives queued.
void show_pane_drives(UiState& ui, bool is_remote);
// The side's path joined with a name: the remote side's as join_remote_path ("/" folders with
// "/", others with "\"), this PC's with "/" and the name as it is ("\" is no separator here).
std::string pane_join_path(const UiState& ui, bool is_remote, std::string_view name);
// The same with a folder given.
std::string pane_join_folder(bool is_remote, const std::string& folder, std::string_view name);
// The last selected name (the current entry), or empty.
std::string selected_entry_name(const UiState& ui, bool is_remote);

// Whether the rows shown are those of the folder the pane names: not while a new folder's
// listing is awaited (the previous folder's rows still show) nor while the drive list is.
// Rows that are not current take no clicks or keys, and nothing is built from them.
bool pane_rows_current(const FilePaneState& pane);
// A folder is asked for and its rows have not come: the pane says so.
bool pane_awaiting(const FilePaneState& pane);
// The selected names that a request may be built from, in selection order: those that are
// rows of the listing shown, and none at all while those rows are not current.
std::vector<std::string> pane_chosen_names(const FilePaneState& pane);
// Whether `name` is a row of the pane's current listing.
bool pane_shows_row(const FilePaneState& pane, std::string_view name);
// A new listing taken into the pane (the remote one as its file client published it): the rows,
// the folder they came from and the folder the file client names. The pane's folder follows
// the file client's only when `follow_path` (the file client has taken every folder request the
// pane sent, so its folder is not one the operator has left); else the pane keeps the folder
// it asked for and the rows show as awaited until that folder's come. The selection is emptied
// when the rows come from another folder than before, else keeps the names still listed.
void take_pane_listing(FilePaneState& pane, std::string path, std::string listing_path,
                       std::vector<protocol::ListingEntry> listing, bool follow_path = true);
void queue_pane_op(UiState& ui, bool is_remote, PaneOp op);
// Whether a remote command asks the file client for a folder (the pane counts those it sends).
bool is_folder_request(const filexfer::FileCmd& cmd);

// The pane's dialogs (1 new folder, 2 rename, 3 delete) opened on the folder shown: the folder,
// and the entries they act on, are kept with the dialog.
void open_pane_dialog(FilePaneState& pane, std::uint8_t dialog,
                      const std::vector<std::string>& chosen);
// Why a dialog's confirmation does nothing, if it does not: the pane left the folder the
// dialog was opened on, or shows no rows of it now.
std::optional<std::string> pane_dialog_refusal(const FilePaneState& pane);

}  // namespace quonvel::viewer::gui
