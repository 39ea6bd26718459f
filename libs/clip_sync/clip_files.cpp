#include "clip_sync/clip_files.h"

#include "clip_sync/clip_sync_state.h"

namespace quonvel::clip_sync {

bool file_transfer_running(const ClipSync&) { return false; }
bool paste_wait_running(const ClipSync&) { return false; }
void drop_local_file_plan(ClipSync&) {}
void drop_remote_file_offer(ClipSync&) {}

// No file sets yet: a copied file list is taken as seen and not offered.
void detect_local_files(ClipSync&) {}

void handle_files_msg(ClipSync&, const protocol::ClipMsg&) {}

void file_periodic_steps(ClipSync& s) {
  // Paste into the remote screen: with no local file set on offer the remote PC already holds
  // what is pasted, so the held-back Ctrl+V may go.
  if (s.cells.paste_to_target_request.exchange(false)) {
    if (!s.sharing.load()) {
      clip_debug_log("paste_to_target: 공유 OFF → 전송/주입 안 함");
    } else {
      ++s.cells.remote_paste_count;
    }
  }
  // Paste on this PC: with no remote file set on offer there is nothing to fetch first.
  if (s.cells.paste_local_request.exchange(false)) ++s.cells.local_paste_count;
}

void pump_outgoing_files(ClipSync&) {}

}  // namespace quonvel::clip_sync
