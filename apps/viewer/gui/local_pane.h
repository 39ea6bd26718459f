#pragma once
// The local pane's side of the application core: its drive list, its listing, and the queued
// local commands carried out on the main thread right after the pass that queued them.

#include <string>
#include <vector>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::gui {

// The mounted drives ("/" first) with their labels; a blank label reads "로컬 디스크".
void list_local_drives(FilePaneState& pane);

// Lists the pane's folder (on failure error_text := "내 PC 오류: {}" and the listing stays), or
// its drives when the path is empty. The selection keeps only the names still listed.
void refresh_local_pane(FilePaneState& pane);

// Lists the pane's folder again when it is one of `folders` (files arrived or went there
// behind the pane's back, a download say). The selection keeps the rows still there; the scroll
// position is the pane's own and stays.
void relist_if_shown(FilePaneState& pane, const std::vector<std::string>& folders);

// Carries out one command with its notice in error_text.
void run_local_pane_cmd(FilePaneState& pane, const LocalPaneCmd& cmd);
// Takes the pane's whole queue and carries it out in order.
void run_local_pane_cmds(FilePaneState& pane);

}  // namespace quonvel::viewer::gui
