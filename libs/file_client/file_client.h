#pragma once
// The file manager's worker: one thread per session that turns the user interface's commands
// into requests to the remote agent, runs uploads one at a time, carries out quick sends, hands
// every message from the agent to handle_file_msg and publishes what the user interface shows
// in the shared FileTransferState.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/channel.h"
#include "base/clock.h"
#include "file_client/incoming.h"
#include "filexfer/file_cmd.h"
#include "protocol/relay_quota.h"

namespace quonvel::file_client {

// Upload chunks are produced only while the session's queue holds at most this many bytes
// (without the session's pace; on it, while the stream's backlog is below the pace's bound).
inline constexpr std::uint64_t UPLOAD_QUEUE_LIMIT = 98'304;
// One upload tick: a chunk unacknowledged for RESEND_AFTER_TICKS of them is sent again.
inline constexpr std::chrono::milliseconds kUploadTick{20};
// Ticks without any Ack before the oldest unacknowledged chunk is sent again as a probe.
inline constexpr std::uint64_t kProbeAfterTicks = 50;
// How long after the stream delivered an UploadBegin, beyond one shortest round trip, an Error
// for it may still come: the agent's time to read it and answer.
inline constexpr std::chrono::milliseconds kUploadAnswerMargin{10};
// The pass period while an upload waits for that answer.
inline constexpr std::chrono::milliseconds kUploadAnswerWait{2};
inline constexpr std::chrono::milliseconds kIdleWait{500};
inline constexpr std::chrono::milliseconds kUploadWait{20};

// Runs the worker until every sender of `input` is gone, then drops every transfer (part files
// of unfinished downloads stay on disk) and returns. `clock` times the uploads' resends and the
// waits between passes. An upload held on a full session queue sleeps until the session's pace
// (or, without one, send.drained when given) reports room.
void run_file_client(base::Receiver<filexfer::FileClientInput> input,
                     filexfer::FileSendContext send,
                     std::shared_ptr<filexfer::FileTransferState> state,
                     std::shared_ptr<protocol::RelayQuota> quota,
                     const base::Clock& clock = base::system_clock());

// The thread's entry: runs run_file_client with what it was given.
void file_client_thread_main(base::Receiver<filexfer::FileClientInput> input,
                             filexfer::FileSendContext send,
                             std::shared_ptr<filexfer::FileTransferState> state,
                             std::shared_ptr<protocol::RelayQuota> quota);

// The steps of one pass of the worker's loop, for the loop and for tests that drive it.
void handle_file_cmd(FileClientWorker& worker, filexfer::FileCmd cmd);
void handle_input(FileClientWorker& worker, filexfer::FileClientInput input);
// Steps 3 to 5 of a pass: start the next upload, end a finished quick send, pump the upload;
// then the transfers under way are published.
void finish_pass(FileClientWorker& worker);
// How long the next pass waits for input: none (until input comes) when nothing is in flight,
// queued or being quick-sent, since a pass then has nothing to do.
std::optional<std::chrono::milliseconds> pass_wait(const FileClientWorker& worker);
// Drops every transfer without refunds, as when the session ends.
void drop_all_transfers(FileClientWorker& worker);

}  // namespace quonvel::file_client
