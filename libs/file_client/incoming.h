#pragma once
// What the file client does with each message the agent sends: listings, drives and known
// folders for the remote pane, downloads into ".part" files renamed over their target once
// complete, acknowledgements for the upload in flight, and the agent's Done and Error replies.
// Everything here runs on the file client's thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/background_writer.h"
#include "base/clock.h"
#include "filexfer/file_cmd.h"
#include "filexfer/queue_pacing.h"
#include "filexfer/reliable.h"
#include "protocol/file_msg.h"
#include "protocol/relay_quota.h"

namespace quonvel::file_client {

inline constexpr std::size_t kDownloadBufferBytes = 262'144;
// Full buffers that may wait for the disk: 4 MiB, which covers a sync along the way at the
// transfer's pace.
inline constexpr std::size_t kDownloadBuffersWaiting = 16;
// A download's data is made durable every this many bytes while it arrives, so the sync before
// the rename has little left to wait for.
inline constexpr std::uint64_t kDownloadSyncBytes = 8 << 20;

// A buffered writer over a download's part file. Each full buffer is written, and its writeback
// started, on a thread of its own while the download goes on, and the data is synced every
// kDownloadSyncBytes there: the file client keeps acknowledging chunks while the disk takes the
// previous buffer, and the sync at the end waits only for the last of it. A write or sync that
// failed is reported by a later write or by finish().
class PartWriter {
 public:
  // Creates (or truncates) `path` without following a link; it must be a regular file.
  static std::expected<std::unique_ptr<PartWriter>, std::string> create(const std::string& path);
  ~PartWriter();  // writes what is buffered (errors ignored) and closes
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  std::expected<void, std::string> write(const filexfer::Bytes& block);
  // Drops what is buffered and not yet written: the file is about to be removed.
  void abandon() {
    if (out_) out_->discard();
  }
  // Writes the buffer out, flushes it to the disk and closes the file.
  std::expected<void, std::string> finish();

 private:
  explicit PartWriter(int fd);

  int fd_;
  std::unique_ptr<base::BackgroundWriter> out_;
};

// One download that has begun (its StreamBegin arrived).
struct DownloadTransfer {
  std::string target_path;
  std::string part_path;
  std::unique_ptr<PartWriter> writer;  // a download whose part file cannot be made never begins
  filexfer::ReorderBuffer reorder;
  std::uint64_t received = 0;  // bytes handed to the writer
  std::uint64_t size = 0;
  std::uint64_t reserved = 0;  // relay bytes reserved for it; 0 on a direct path
};

// An upload's wait for the agent's answer to its UploadBegin. The agent answers a refusal with
// an Error and an acceptance with nothing, so the answer is "accepted" once the stream has
// delivered the UploadBegin and a round trip more has passed without an Error.
struct UploadAnswerWait {
  // The session stream's acknowledged total that covers the UploadBegin.
  std::uint64_t delivered_at = 0;
  // When the stream was seen to have delivered it.
  std::optional<std::chrono::steady_clock::time_point> delivered;
};

// One upload in flight.
struct UploadTransfer {
  // StreamBegin and the chunks wait for the answer to UploadBegin (on the session's pace only;
  // without one they follow at once).
  std::optional<UploadAnswerWait> answer_wait;
  filexfer::ReliableSender sender;
  // Holds chunks while the session's queue is full and resends only chunks shown lost.
  filexfer::QueuePacer pacer;
  std::string name;
  std::string label;  // "업로드: {name}"
  std::uint64_t tick = 0;
  std::chrono::steady_clock::time_point started;
  std::uint64_t size = 0;  // the file's size when the upload began
  std::uint64_t reserved = 0;
  bool end_sent = false;
};

struct QuickSendState {
  std::vector<std::pair<std::string, std::string>> waiting;  // (local path, relative folder)
  std::vector<std::uint32_t> quiet_ids;  // requests whose Done or Error is consumed silently
  std::optional<std::string> target;     // the remote Downloads folder joined with "Quonvel"
  std::optional<std::uint32_t> known_folder_request;
  bool active = false;
};

inline constexpr std::size_t kFailedDownloadsKept = 16;

// The transfers of one batch (from the first one asked while none ran to the end of the last).
struct TransferTally {
  std::uint64_t asked = 0;
  std::uint64_t failed = 0;
  std::string first_failure;  // the first failure's status text
  std::string last_success;   // the last success's status text
};

// The file client's own state, on its thread's stack for the whole session.
struct FileClientWorker {
  FileClientWorker(filexfer::FileSendContext send_context,
                   std::shared_ptr<filexfer::FileTransferState> shared_state,
                   std::shared_ptr<protocol::RelayQuota> relay_quota, const base::Clock& time)
      : send(std::move(send_context)),
        state(std::move(shared_state)),
        quota(std::move(relay_quota)),
        clock(&time) {}

  filexfer::FileSendContext send;
  std::shared_ptr<filexfer::FileTransferState> state;
  std::shared_ptr<protocol::RelayQuota> quota;
  const base::Clock* clock;
  // Ends the worker's wait for input early (its channel's nudger); none when a test drives the
  // passes itself.
  std::function<void()> wake;
  // `wake` as registered with the session's pace, once an upload first waited for room.
  std::optional<base::LinkPace::WaiterId> pace_waiter;

  std::uint32_t next_request_id = 1;
  std::map<std::uint32_t, std::string> pending_downloads;  // id -> local target
  // Listing requests not answered yet, ours and those the operator asked for alike (id ->
  // folder), and the drive-list requests. Every listing is matched to its folder by its own id,
  // so a late, dropped or extra answer never labels rows with another folder.
  std::map<std::uint32_t, std::string> list_requests;
  std::vector<std::uint32_t> drive_requests;
  // The folder the pane is to show ("" the drive list; none before the first request): only
  // its listing is taken, an answer for a folder left since is dropped. `listed_path` is the
  // folder of the rows shown, where a failed listing leaves the pane.
  std::optional<std::string> wanted;
  std::string listed_path;
  // The latest known-folder request of the pane: its answer moves the pane, unless another
  // folder was asked for after it.
  std::optional<std::uint32_t> known_folder_ask;
  std::uint64_t folder_asks = 0;
  // The transfers asked for since the last time none ran: how many, how many failed and the
  // first failure, told when the last of them ends.
  TransferTally tally;
  std::map<std::uint32_t, DownloadTransfer> downloads;
  // Downloads that failed here, most recent last (at most kFailedDownloadsKept): the agent's
  // Error for one of them does not replace the reason shown.
  std::vector<std::uint32_t> failed_downloads;
  std::map<std::uint32_t, UploadTransfer> uploads;
  std::deque<filexfer::UploadItem> queue;
  std::uint64_t queued_count = 0;
  std::uint64_t done_count = 0;
  QuickSendState quick;

  std::uint32_t take_id() { return protocol::take_request_id(next_request_id); }
  void send_msg(std::uint32_t id, protocol::FileMsg::Body body);
  // Runs `change` on the shared fields under the lock and moves the change counter.
  template <typename F>
  void publish(F&& change) {
    std::lock_guard lock(state->mutex);
    filexfer::FileTransferView& view = *state;
    change(view);
    ++view.change_counter;
  }
  void publish_queue_counts();
};

// The longest file name the local file systems take, in bytes.
inline constexpr std::size_t kNameMax = 255;
// The ".part" name of a download's target: report.txt -> report.txt.part, README -> README.part,
// .profile -> .profile.part; a name too long for ".part" is cut to fit kNameMax first.
std::string part_path(const std::string& target_path);

// Handles one message from the agent.
void handle_file_msg(FileClientWorker& worker, protocol::FileMsg msg);

// The download's folder changed on disk (the file arrived, or its part file went): the folder
// joins `folders` (a view's local_folders_changed) unless it is there already.
void note_folder_changed(std::vector<std::string>& folders, const DownloadTransfer& download);

// Ends a download early: writes what is buffered, closes and deletes the part file.
void abort_download(DownloadTransfer& download);

// Bytes of an upload counted as sent: reserved x min(1, acked / total), in 32-bit floating point.
std::uint64_t upload_bytes_sent(const UploadTransfer& upload);

}  // namespace quonvel::file_client
