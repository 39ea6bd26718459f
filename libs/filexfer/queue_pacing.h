#pragma once
// Pacing of a reliable sender on the session's outbound queue. The session queues sealed
// messages and counts the bytes still waiting there (OutboundQueue::queued). A chunk resent
// while its first copy still waits in that queue only makes the backlog longer, and everything
// queued later (a request, an acknowledgement) waits behind it.
//
// The pacer holds new chunks and resends while the queue holds more than `limit` bytes (about
// one window), and keeps the resend clock of every chunk that may still wait in the queue at
// the current tick, so that a resend counts from when the chunk could have left. The queue is
// first in, first out: a chunk has left it once the queue holds no more than what this transfer
// queued after it (the sealing around each chunk is not counted, which only delays the
// verdict). Other senders only add to the count, so their traffic delays it too, apart from
// `slack` bytes of it.
//
// Past the queue the path is first in, first out as well. A chunk whose resend is due by time
// is resent only when that shows it lost: a chunk queued after it was acknowledged first. While
// acknowledgements of earlier chunks keep coming, the path is only slow and a resend would just
// add to it. When no acknowledgement comes for a whole resend interval, the oldest due chunk
// alone is resent, once per interval, so that a transfer whose last chunks were lost still ends.
//
// With the session's LinkPace the queue is the whole backlog ahead of a new message (the queue,
// the stream's framed and unacknowledged bytes) and the limit is the pace's bound, which
// follows the rate the link delivers: chunks enter one at a time while there is room, so a
// pass never adds more than the room and one chunk.
//
// Owned by the thread that pumps the sender; the counter is written by the session.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/link_pace.h"
#include "filexfer/reliable.h"

namespace quonvel::filexfer {

struct QueuePacer {
  // The session's queued-bytes counter; none: no pacing (every chunk leaves at once).
  std::shared_ptr<const std::atomic<std::uint64_t>> queued;
  std::uint64_t limit = 0;
  // What of the queue a verdict does not wait for: other senders' small messages (input events)
  // would otherwise keep the last chunks "queued" until the queue is empty.
  std::uint64_t slack = 0;
  // Ticks without any acknowledgement before a probe; 0: the sender's resend interval. A sender
  // whose peer is known to be alive and behind a lossless stream (the file manager's) waits
  // longer, so that a busy moment of the peer is not taken for a loss.
  std::uint64_t probe_after = 0;
  // Chunk bytes this transfer has handed to the queue so far.
  std::uint64_t pushed = 0;
  // Chunks that may still wait in the queue, oldest first: number, `pushed` right after it.
  std::deque<std::pair<std::uint32_t, std::uint64_t>> waiting;
  // Every unacknowledged chunk: number, `pushed` right after its first send.
  std::unordered_map<std::uint32_t, std::uint64_t> positions;
  // The position of the latest-queued chunk acknowledged so far, the tick of the pass that last
  // saw an acknowledgement (the first pass, before any) and that of the last probe.
  std::uint64_t newest_acked = 0;
  std::uint64_t last_ack_tick = 0;
  std::uint64_t last_probe_tick = 0;
  bool started = false;
  // The last pass sent nothing because the queue held more than `limit`.
  bool held = false;
  // The session's pace; when present it stands for `queued` and `limit`.
  std::shared_ptr<base::LinkPace> pace;

  bool paced() const { return pace || queued; }
};

// The pacer of a sender with `window` chunks of `chunk_size` bytes: held above one window of
// bytes, with a quarter of a chunk as slack.
QueuePacer window_pacer(std::shared_ptr<const std::atomic<std::uint64_t>> queued,
                        std::uint64_t window, std::uint64_t chunk_size);
// The pacer of a sender on the session's pace, with a quarter of a chunk as slack.
QueuePacer link_pacer(std::shared_ptr<base::LinkPace> pace, std::uint64_t chunk_size);

// One pass of a paced sender at `tick`: the chunks to send now (new ones up to the window while
// there is room, then resends that are due), none while the queue holds more than the limit.
// The caller sends every chunk returned, in order, before the next pass.
std::vector<Chunk> paced_chunks(ReliableSender& sender, QueuePacer& pacer, std::uint64_t tick);

}  // namespace quonvel::filexfer
