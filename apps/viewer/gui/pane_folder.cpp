/*
 * Keeps the two file panes' path, rows, selection and dialog state consistent, and turns
 * navigation and file operations into commands queued per pane: FileCmds for the remote pane,
 * LocalPaneCmds for the local one. A pane's path changes as soon as navigation is requested, while
 * listing_path records the folder its rows came from. Comparing the two tells whether the rows are
 * current or a listing is awaited. take_pane_listing is where rows arrive and the selection is
 * pruned. Dialogs record the folder they opened in, so their action is refused once the pane has
 * moved on.
 */
#include "viewer/gui/pane_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "file_client/upload_walk.h"

namespace quonvel::viewer::gui {

namespace {

// The names of a listing's rows, to look names up in.
class RowNames {
 public:
  // The set holds views into the listing's names, so the listing must outlive this object and stay
  // unchanged while it is used; duplicate names collapse into one entry.
  explicit RowNames(const std::vector<protocol::ListingEntry>& listing) {
    names_.reserve(listing.size());
    for (const auto& e : listing) names_.insert(e.name);
  }
  bool has(std::string_view name) const { return names_.contains(name); }

 private:
  std::unordered_set<std::string_view> names_;
};

}  // namespace

FilePaneState& pane_of(UiState& ui, bool is_remote) {
  return is_remote ? ui.remote_pane : ui.local_pane;
}
const FilePaneState& pane_of(const UiState& ui, bool is_remote) {
  return is_remote ? ui.remote_pane : ui.local_pane;
}

void navigate_pane(UiState& ui, bool is_remote, const std::string& path) {
  FilePaneState& pane = pane_of(ui, is_remote);
  pane.path = path;
  pane.selection.clear();
  if (is_remote) {
    pane.cmds.push_back(filexfer::FileCmd{filexfer::FileCmd::ListDir{path}});
  } else {
    pane.local_cmds.push_back(LocalPaneCmd{LocalPaneCmd::ListDir{path}});
  }
}

void show_pane_drives(UiState& ui, bool is_remote) {
  FilePaneState& pane = pane_of(ui, is_remote);
  pane.path.clear();
  pane.selection.clear();
  if (is_remote) {
    pane.cmds.push_back(filexfer::FileCmd{filexfer::FileCmd::ShowDrives{}});
  } else {
    pane.local_cmds.push_back(LocalPaneCmd{LocalPaneCmd::ShowDrives{}});
  }
}

std::string pane_join_path(const UiState& ui, bool is_remote, std::string_view name) {
  return pane_join_folder(is_remote, pane_of(ui, is_remote).path, name);
}

std::string pane_join_folder(bool is_remote, const std::string& folder, std::string_view name) {
  if (is_remote) return file_client::join_remote_path(folder, name);
  // On this PC "\" is an ordinary character of a name ("a\b.txt" is one file, not b.txt in a).
  std::string joined = folder;
  // A separator is added only when missing: folder "/" and name "x" give "/x", "a/" and "x" give
  // "a/x", and an empty folder gives "/x".
  if (joined.empty() || joined.back() != '/') joined += '/';
  return joined.append(name);
}

std::string selected_entry_name(const UiState& ui, bool is_remote) {
  const auto& sel = pane_of(ui, is_remote).selection;
  // The selection's last entry stands for the pane; an empty selection gives an empty name.
  return sel.empty() ? std::string() : sel.back();
}

bool pane_rows_current(const FilePaneState& pane) {
  // Rows are current only once a listing of the present path has arrived; an empty path (the drive
  // view) is never current, and pane_awaiting covers the other case for a non-empty path.
  return !pane.path.empty() && pane.listing_path == pane.path;
}

bool pane_awaiting(const FilePaneState& pane) {
  return !pane.path.empty() && pane.listing_path != pane.path;
}

bool pane_shows_row(const FilePaneState& pane, std::string_view name) {
  return pane_rows_current(pane) &&
         std::any_of(pane.listing.begin(), pane.listing.end(),
                     [name](const protocol::ListingEntry& e) { return e.name == name; });
}

// The selected names found in the current rows, in selection order; nothing while the rows belong
// to another folder or the pane shows the drives.
std::vector<std::string> pane_chosen_names(const FilePaneState& pane) {
  std::vector<std::string> out;
  if (!pane_rows_current(pane) || pane.selection.empty()) return out;
  // Asked every pass: a few names are looked for row by row, many through a set of the rows.
  if (pane.selection.size() <= 8) {
    for (const std::string& name : pane.selection) {
      if (pane_shows_row(pane, name)) out.push_back(name);
    }
    return out;
  }
  const RowNames rows(pane.listing);
  for (const std::string& name : pane.selection) {
    if (rows.has(name)) out.push_back(name);
  }
  return out;
}

void take_pane_listing(FilePaneState& pane, std::string path, std::string listing_path,
                       std::vector<protocol::ListingEntry> listing, bool follow_path) {
  // Compared before listing_path is overwritten: rows of another folder drop the whole selection,
  // while a re-listing of the same folder keeps the selected names still present, e.g. selection
  // {a, b} and new rows {a, c} leave {a}.
  const bool other_folder = listing_path != pane.listing_path;
  // Without follow_path only the rows and listing_path change, so path and listing_path may differ
  // afterwards and pane_awaiting stays true.
  if (follow_path) pane.path = std::move(path);
  pane.listing_path = std::move(listing_path);
  pane.listing = std::move(listing);
  if (other_folder) {
    pane.selection.clear();
    return;
  }
  if (pane.selection.empty()) return;
  // Built after the move, so its views point into the rows the pane now holds.
  const RowNames rows(pane.listing);
  std::erase_if(pane.selection, [&rows](const std::string& name) { return !rows.has(name); });
}

void queue_pane_op(UiState& ui, bool is_remote, PaneOp op) {
  FilePaneState& pane = pane_of(ui, is_remote);
  using F = filexfer::FileCmd;
  using L = LocalPaneCmd;
  // Each PaneOp alternative becomes the like-named command in the pane's queue; the last branch
  // treats any remaining alternative as a known-folder request by its kind.
  std::visit(
      [&](auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, PaneOp::Delete>) {
          if (is_remote)
            pane.cmds.push_back(F{F::Delete{o.path}});
          else
            pane.local_cmds.push_back(L{L::Delete{o.path}});
        } else if constexpr (std::is_same_v<T, PaneOp::Rename>) {
          if (is_remote)
            pane.cmds.push_back(F{F::Rename{o.path, o.new_name}});
          else
            pane.local_cmds.push_back(L{L::Rename{o.path, o.new_name}});
        } else if constexpr (std::is_same_v<T, PaneOp::NewFolder>) {
          if (is_remote)
            pane.cmds.push_back(F{F::NewFolder{o.path}});
          else
            pane.local_cmds.push_back(L{L::NewFolder{o.path}});
        } else if constexpr (std::is_same_v<T, PaneOp::Move>) {
          if (is_remote)
            pane.cmds.push_back(F{F::Move{o.src, o.dst}});
          else
            pane.local_cmds.push_back(L{L::Move{o.src, o.dst}});
        } else if constexpr (std::is_same_v<T, PaneOp::Copy>) {
          if (is_remote)
            pane.cmds.push_back(F{F::Copy{o.src, o.dst}});
          else
            pane.local_cmds.push_back(L{L::Copy{o.src, o.dst}});
        } else {
          if (is_remote) {
            // The remote command takes the kind cast to protocol::KnownFolderKind, and the local
            // command keeps the raw byte.
            pane.cmds.push_back(
                F{F::OpenKnownFolder{static_cast<protocol::KnownFolderKind>(o.kind)}});
          } else {
            pane.local_cmds.push_back(L{L::KnownFolder{o.kind}});
          }
        }
      },
      op.value);
}

// True for the three commands that list a folder or the drives, false for those that change files.
bool is_folder_request(const filexfer::FileCmd& cmd) {
  using F = filexfer::FileCmd;
  return std::holds_alternative<F::ListDir>(cmd.body) ||
         std::holds_alternative<F::ShowDrives>(cmd.body) ||
         std::holds_alternative<F::OpenKnownFolder>(cmd.body);
}

void open_pane_dialog(FilePaneState& pane, std::uint8_t dialog,
                      const std::vector<std::string>& chosen) {
  // Each opening clears the text, subject and names and records the pane's current path for
  // pane_dialog_refusal to check.
  pane.dialog = dialog;
  pane.dialog_text.clear();
  pane.dialog_subject.clear();
  pane.dialog_folder = pane.path;
  pane.dialog_names.clear();
  const std::string current = chosen.empty() ? std::string() : chosen.back();
  // Dialog 2 takes the last chosen name as its text, subject and only name; dialog 3 names a
  // single item or counts them (three names give "3개 항목"). Other dialogs start blank.
  if (dialog == 2) {
    pane.dialog_text = current;
    pane.dialog_subject = current;
    pane.dialog_names = {current};
  } else if (dialog == 3) {
    pane.dialog_subject =
        chosen.size() == 1 ? chosen.front() : fmt::format("{}개 항목", chosen.size());
    pane.dialog_names = chosen;
  }
}

std::optional<std::string> pane_dialog_refusal(const FilePaneState& pane) {
  // Refused when the pane has moved since the dialog opened or its rows are not yet those of its
  // path, so names taken from the rows shown are never applied to another folder.
  if (pane.path != pane.dialog_folder || !pane_rows_current(pane)) {
    return fmt::format("창을 연 폴더({})를 벗어나 실행하지 않았습니다.", pane.dialog_folder);
  }
  return std::nullopt;
}

}  // namespace quonvel::viewer::gui
