#pragma once
// What a session's end cut off: the file manager's downloads and uploads under way and the
// clipboard file set its transfer panel showed. Noted when the session ends, while its cells are
// still there, and told in a toast once the operator is on a screen that shows one (the session
// an automatic reconnection brought back, or the console) and no reconnection is pending any
// more. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "filexfer/file_cmd.h"
#include "viewer/app/app.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::app {

struct CutOffTransfers {
  filexfer::UnfinishedTransfers files;
  std::uint64_t queued_uploads = 0;               // uploads that had not started yet
  std::optional<gui::ClipTransferSnapshot> clip;  // the set the clipboard panel showed
};

// The notice naming what was cut off, one line for each kind; none when nothing was.
std::optional<std::string> cut_off_notice(const CutOffTransfers& cut);

// Notes what the open session's end cuts off (called as it ends, before it is dropped).
void note_cut_off_transfers(App& app);

// Shows the noted notice as a toast when the time has come (each turn of the idle step).
void tell_cut_off_transfers(App& app);

}  // namespace quonvel::viewer::app
