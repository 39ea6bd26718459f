#pragma once
// The cells the App and the clipboard thread share for one session. The session handle owns
// them; the clipboard thread and the App's idle step hold references. Flags the App sets are
// taken by the thread with an exchange (read and clear in one step); counters the thread
// increments are exchanged back to 0 by the App, so several increments between two App passes
// count as one. `status` and `notice` are guarded by their mutexes, held only for a copy.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quonvel::clipfiles {

// The clipboard file transfer the App shows in its transfer panel.
struct ClipTransferStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t done_bytes = 0;
  std::uint32_t file_count = 0;
  std::uint32_t gen = 0;
  bool active = false;    // a transfer is running or awaited
  bool outgoing = false;  // this side sends the bundle (false: receives or waits for one)
  bool operator==(const ClipTransferStatus&) const = default;
};

struct ClipShared {
  // Written by the clipboard thread only.
  std::mutex status_mutex;
  ClipTransferStatus status;
  // The App stores the generation of `status` the operator cancelled; the thread swaps it to 0.
  std::atomic<std::uint32_t> cancel_gen{0};
  // The clipboard's content came from the remote side.
  std::atomic<bool> remote_owns_clipboard{false};
  // The App held back a Ctrl+V meant for the remote screen.
  std::atomic<bool> paste_to_target_request{false};
  // The held-back Ctrl+V may now go to the remote PC.
  std::atomic<std::uint32_t> remote_paste_count{0};
  // A Ctrl+V on this PC was caught while remote files were on offer.
  std::atomic<bool> paste_local_request{false};
  // The App replays a Ctrl+V on this PC.
  std::atomic<std::uint32_t> local_paste_count{0};
  // A file set is on offer, from either side.
  std::atomic<bool> files_on_offer{false};
  // A message for the operator, shown as a toast; the App takes it.
  std::mutex notice_mutex;
  std::optional<std::string> notice;
  // The held-back Ctrl+V for the remote PC is abandoned.
  std::atomic<std::uint32_t> remote_paste_abort_count{0};

  // The App calls this after setting a request above or the session's sharing flag: the
  // clipboard thread, which sleeps until something happens, looks at once.
  void wake_thread() {
    std::lock_guard lock(wake_mutex);
    if (wake) wake();
  }
  // Set by the clipboard thread while it runs.
  void set_thread_wake(std::function<void()> fn) {
    std::lock_guard lock(wake_mutex);
    wake = std::move(fn);
  }
  // The clipboard thread calls this after it moved a counter, stored a notice or took in a
  // remote file offer: the App's loop, which may sleep up to its next repaint, looks at once
  // (the paste watch for other programs is armed as the offer arrives, not a second later).
  void wake_app() {
    std::lock_guard lock(wake_mutex);
    if (app_wake) app_wake();
  }
  // Set by the session's owner before the clipboard thread starts.
  void set_app_wake(std::function<void()> fn) {
    std::lock_guard lock(wake_mutex);
    app_wake = std::move(fn);
  }
  // True once the clipboard thread has taken what was on the clipboard at its start (which it
  // never sends) and watches for changes: a copy made after this is offered.
  bool thread_watching() {
    std::lock_guard lock(wake_mutex);
    return static_cast<bool>(wake);
  }

 private:
  std::mutex wake_mutex;
  std::function<void()> wake;
  std::function<void()> app_wake;
};

}  // namespace quonvel::clipfiles
