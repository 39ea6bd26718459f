#pragma once
// The file manager's shapes shared by the user interface, the session pipeline and the file
// client thread: the commands the user interface queues, the file client's channel item, the
// state it publishes for the user interface, and what it sends through.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/drain_watch.h"
#include "base/link_pace.h"
#include "protocol/file_msg.h"
#include "protocol/message_sink.h"

namespace quonvel::filexfer {

// One local file to upload into a remote folder; the remote name is added when it starts.
struct UploadItem {
  std::string local_path;
  std::string remote_folder;
  bool operator==(const UploadItem&) const = default;
};

// A command from the user interface to the file client. Remote paths are as the remote pane
// shows them; a download's local_path is the full local file to create; dst of Move and Copy is
// the full new remote path, not a folder.
struct FileCmd {
  struct ShowDrives {
    bool operator==(const ShowDrives&) const = default;
  };
  struct ListDir {
    std::string path;
    bool operator==(const ListDir&) const = default;
  };
  struct Download {
    std::string remote_path;
    std::string local_path;
    bool operator==(const Download&) const = default;
  };
  struct QueueUpload {
    UploadItem item;
    bool operator==(const QueueUpload&) const = default;
  };
  struct QuickSend {
    std::string local_path;
    bool operator==(const QuickSend&) const = default;
  };
  struct Delete {
    std::string path;
    bool operator==(const Delete&) const = default;
  };
  struct Rename {
    std::string path;
    std::string new_name;
    bool operator==(const Rename&) const = default;
  };
  struct NewFolder {
    std::string path;
    bool operator==(const NewFolder&) const = default;
  };
  struct Move {
    std::string src;
    std::string dst;
    bool operator==(const Move&) const = default;
  };
  struct Copy {
    std::string src;
    std::string dst;
    bool operator==(const Copy&) const = default;
  };
  struct OpenKnownFolder {
    protocol::KnownFolderKind kind = protocol::KnownFolderKind::Home;
    bool operator==(const OpenKnownFolder&) const = default;
  };
  struct CancelAll {
    bool operator==(const CancelAll&) const = default;
  };

  // The variant's index is the command's tag (0..11).
  using Body = std::variant<ShowDrives, ListDir, Download, QueueUpload, QuickSend, Delete, Rename,
                            NewFolder, Move, Copy, OpenKnownFolder, CancelAll>;

  Body body;

  std::uint8_t tag() const { return static_cast<std::uint8_t>(body.index()); }
  bool operator==(const FileCmd&) const = default;
};

// The file client's channel item: a command (tags 0..11, the command's own) or a message the
// remote side sent (tag 12).
struct FileClientInput {
  struct Incoming {
    protocol::FileMsg msg;
    bool operator==(const Incoming&) const = default;
  };
  static constexpr std::uint8_t kIncomingTag = 12;

  std::variant<FileCmd, Incoming> body;

  std::uint8_t tag() const {
    if (const auto* cmd = std::get_if<FileCmd>(&body)) return cmd->tag();
    return kIncomingTag;
  }
  bool operator==(const FileClientInput&) const = default;
};

// The file names of the transfers under way, in the order they were asked for.
struct UnfinishedTransfers {
  std::vector<std::string> downloads;
  std::vector<std::string> uploads;
  bool empty() const { return downloads.empty() && uploads.empty(); }
  bool operator==(const UnfinishedTransfers&) const = default;
};

// What the file manager shows. Copyable, so the user interface can take a copy under the lock.
struct FileTransferView {
  std::vector<std::string> drives;              // the remote drive roots
  std::string remote_path;                      // the remote pane's folder; empty: drives
  std::vector<protocol::ListingEntry> listing;  // the remote pane's rows
  // The folder `listing` came from (empty: the drive list). It differs from remote_path while
  // a new folder's listing is awaited: the rows shown then are not the folder's.
  std::string listing_path;
  // The folder requests (ShowDrives, ListDir, OpenKnownFolder) the file client has taken. The
  // user interface counts those it sent: until the two agree, remote_path may still name a
  // folder the operator has left, and the pane keeps the folder it asked for.
  std::uint64_t folder_asks = 0;
  std::string status;                         // the one-line status
  std::string quick_send_folder;              // where quick sends land, once known
  std::optional<std::string> progress_label;  // none: no transfer shown
  float progress = 0.0f;                      // 0..1
  std::optional<std::string> notice;          // a longer message; the reader takes it
  // Local folders a download finished in, or whose part file a failed one removed; the reader
  // takes them (a local pane showing one lists it again).
  std::vector<std::string> local_folders_changed;
  std::uint64_t queue_len = 0;       // uploads waiting
  std::uint64_t queued_total = 0;    // uploads queued since the last reset
  std::uint64_t uploads_done = 0;    // uploads whose End went out since then
  std::uint64_t change_counter = 0;  // moves with every published change
  bool busy = false;                 // a quick send is being prepared or runs
  // What is under way, so that a session's end can tell the operator what it cut off: the
  // file names of the downloads asked for or running and of the uploads running (queue_len
  // counts those still waiting). Kept up to date without moving change_counter: nothing shows it.
  UnfinishedTransfers unfinished;
  bool operator==(const FileTransferView&) const = default;
};

// The file client's shared state: written by the file client thread only, read by the main
// thread. Every field is guarded by `mutex`; hold it only for short copies and updates.
struct FileTransferState : FileTransferView {
  std::mutex mutex;

  FileTransferView snapshot() {
    std::lock_guard lock(mutex);
    return static_cast<const FileTransferView&>(*this);
  }
};

// Where the file client sends: the session's sink for application messages (sealing and
// queueing in a session), the session's queued-bytes counter it paces uploads on and, when the
// queue's consumer reports its drains, the watch that wakes a held upload (without one, a held
// upload looks again at the next Ack or pass). In a session the pace stands for both: chunks
// enter while the stream's backlog is below its bound, and its report wakes a held upload.
struct FileSendContext {
  std::shared_ptr<protocol::AppMessageSink> sink;
  std::shared_ptr<std::atomic<std::uint64_t>> queued;
  std::shared_ptr<base::DrainWatch> drained;
  std::shared_ptr<base::LinkPace> pace;
};

}  // namespace quonvel::filexfer
