#pragma once
// The viewer's side of the keyboard helper link: a socket pair whose other end the helper
// process gets at descriptor 3. Only our own child holds that end, so no other local program can
// hand the viewer key records. Two threads serve the link: the record receiver turns the
// helper's records into the App's shared cells, and the flag sender tells the helper whether to
// watch for Control+V in other programs: at start and at every change.

#include <sys/types.h>

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

// The shared cells of the App the link threads write or read.
struct HelperLinkCells {
  std::shared_ptr<HelperImeCell> ime;
  std::shared_ptr<App::HelperInputSlot> input;
  SharedFlag keys_blocked;
  std::shared_ptr<PasteWatchFlag> paste_watch;
  SharedFlag paste_request;
  const base::Clock* clock = nullptr;  // stamps the IME reports
};

HelperLinkCells helper_link_cells(App& app);

// Owns the viewer's end of the pair and its two threads; destroying it stops both (the App
// keeps its link for the rest of the process).
class HelperLink {
 public:
  HelperLink(int fd, HelperLinkCells cells);
  ~HelperLink();
  HelperLink(const HelperLink&) = delete;
  HelperLink& operator=(const HelperLink&) = delete;

  // A hello has arrived: the helper is up.
  bool helper_ready() const { return ready_.load(); }
  // The helper's last answer to the paste-watch flag: its Control+V grab is in place. Each
  // answer is also written to the kbhook debug log.
  bool paste_watch_held() const { return paste_watch_held_.load(); }

 private:
  void receive_records();
  void send_flags();

  int fd_;
  HelperLinkCells cells_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> paste_watch_held_{false};
  std::atomic<bool> stopping_{false};
  std::thread receiver_;
  std::thread sender_;
};

// The kbhook debug log's line for the helper's answer {4, flag, held, 0} to a paste-watch flag.
std::string paste_watch_log_line(bool flag, bool held);

// Applies one record of the helper to the cells (the record receiver's work for one datagram).
void apply_helper_record(const std::uint8_t* data, std::size_t size, const HelperLinkCells& cells);

// Starts `exe` in helper mode with `child_fd` as its descriptor 3 and every higher descriptor
// closed: arguments "--kbhook-helper", this process's id and "3". The child's id, or the error.
std::expected<pid_t, std::string> spawn_kbhook_helper(const std::filesystem::path& exe,
                                                      int child_fd);

}  // namespace quonvel::viewer::app
