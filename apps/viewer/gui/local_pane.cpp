#include "viewer/gui/local_pane.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "clipfiles/local_files.h"
#include "platform/local_drives.h"

namespace quonvel::viewer::gui {

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

void show_drives(FilePaneState& pane) {
  pane.path.clear();
  pane.selection.clear();
  list_local_drives(pane);
  pane.listing.clear();
  pane.listing_path.clear();
}

void list_into(FilePaneState& pane, const std::string& path) {
  pane.selection.clear();
  auto listing = clipfiles::list_local_dir(path);
  if (!listing) {
    pane.error_text = "내 PC 오류: " + listing.error().message();
    // The pane stays in the folder its rows came from: a delete, rename or copy of a row then
    // names that row's file, never a namesake in the folder that could not be listed.
    if (pane.listing_path.empty()) {
      show_drives(pane);
    } else {
      pane.path = pane.listing_path;
    }
    return;
  }
  pane.path = path;
  pane.listing_path = path;
  pane.listing = std::move(*listing);
  pane.error_text.clear();
}

// The folder of a known-folder kind; a kind whose own folder is missing (no ~/Music, say) is
// the home folder itself. None without a home folder or for an unknown kind.
std::optional<std::string> known_folder_or_home(std::uint8_t kind) {
  if (auto folder = platform::known_folder_path(kind)) return folder;
  if (kind > 6) return std::nullopt;
  return platform::known_folder_path(0);
}

// Runs an operation, lists the folder again and then shows the operation's failure, so the
// re-listing does not wipe it.
void after_op(FilePaneState& pane, const std::optional<std::string>& notice) {
  refresh_local_pane(pane);
  if (notice) pane.error_text = *notice;
}

}  // namespace

void list_local_drives(FilePaneState& pane) {
  std::vector<std::string> roots, labels;
  for (auto& d : platform::list_mounted_drives()) {
    roots.push_back(d.root);
    labels.push_back(blank(d.label) ? "로컬 디스크" : d.label);
  }
  pane.drives = std::move(roots);
  pane.drive_labels = std::move(labels);
}

void refresh_local_pane(FilePaneState& pane) {
  if (pane.path.empty()) {
    show_drives(pane);
    return;
  }
  auto listing = clipfiles::list_local_dir(pane.path);
  if (!listing) {
    pane.error_text = "내 PC 오류: " + listing.error().message();
    return;
  }
  pane.listing = std::move(*listing);
  pane.listing_path = pane.path;
  pane.error_text.clear();
  // The selection keeps the rows still there (a moved or deleted entry drops out of it).
  std::erase_if(pane.selection, [&pane](const std::string& name) {
    return std::none_of(pane.listing.begin(), pane.listing.end(),
                        [&name](const auto& e) { return e.name == name; });
  });
}

void relist_if_shown(FilePaneState& pane, const std::vector<std::string>& folders) {
  if (pane.listing_path.empty() || pane.path != pane.listing_path) return;
  const auto same = [&pane](const std::string& folder) {
    std::error_code ec;
    if (std::filesystem::equivalent(folder, pane.listing_path, ec)) return true;
    return std::filesystem::path(folder).lexically_normal() ==
           std::filesystem::path(pane.listing_path).lexically_normal();
  };
  if (std::none_of(folders.begin(), folders.end(), same)) return;
  refresh_local_pane(pane);
}

void run_local_pane_cmd(FilePaneState& pane, const LocalPaneCmd& cmd) {
  using C = LocalPaneCmd;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, C::ShowDrives>) {
          show_drives(pane);
        } else if constexpr (std::is_same_v<T, C::ListDir>) {
          list_into(pane, c.path);
        } else if constexpr (std::is_same_v<T, C::KnownFolder>) {
          auto folder = known_folder_or_home(c.kind);
          if (!folder) {
            pane.error_text = "해당 폴더를 찾지 못했습니다.";
            return;
          }
          list_into(pane, *folder);
        } else if constexpr (std::is_same_v<T, C::Delete>) {
          auto notice = clipfiles::delete_local_item(c.path);
          pane.selection.clear();
          after_op(pane, notice);
        } else if constexpr (std::is_same_v<T, C::Rename>) {
          auto notice = clipfiles::rename_local_item(c.path, c.new_name);
          pane.selection.clear();
          after_op(pane, notice);
        } else if constexpr (std::is_same_v<T, C::NewFolder>) {
          after_op(pane, clipfiles::make_local_folder(c.path));
        } else if constexpr (std::is_same_v<T, C::Move>) {
          after_op(pane, clipfiles::move_local_item(c.from, c.to));
        } else if constexpr (std::is_same_v<T, C::Copy>) {
          after_op(pane, clipfiles::copy_local_item(c.from, c.to));
        }
      },
      cmd.value);
}

void run_local_pane_cmds(FilePaneState& pane) {
  auto cmds = std::exchange(pane.local_cmds, {});
  for (const auto& cmd : cmds) run_local_pane_cmd(pane, cmd);
}

}  // namespace quonvel::viewer::gui
