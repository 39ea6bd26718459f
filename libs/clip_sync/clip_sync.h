#pragma once
// The session's clipboard thread: keeps this PC's clipboard and the remote PC's in step while
// clipboard sharing is on. It polls the clipboard's sequence number, offers what changed (a text
// in one message, an image as an offer the remote side requests and then receives in
// acknowledged chunks, a file set as an offer) and writes what the remote side sends. It shares
// the ClipShared cells with the App.
//
// The thread owns all its state; the cells, the sharing flag, the relay quota and the sink are
// the only things it shares. It never ends on an error, only when its channel disconnects.
//
// Image and file chunks are paced on the session's pace, as the file client's uploads are: no
// chunk and no resend goes while the stream's backlog is at its bound, and a chunk that may
// still wait in the stream is not resent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/clock.h"
#include "base/link_pace.h"
#include "clipfiles/clip_shared.h"
#include "platform/clipboard_backend.h"
#include "protocol/clip_msg.h"
#include "protocol/message_sink.h"
#include "protocol/relay_quota.h"

namespace quonvel::clip_sync {

inline constexpr std::chrono::milliseconds CLIP_IDLE_WAIT{400};
inline constexpr std::chrono::milliseconds CLIP_BUSY_WAIT{8};
// Outgoing transfers count one tick per this much time.
inline constexpr std::chrono::milliseconds CLIP_TICK{8};
inline constexpr std::size_t CLIP_TEXT_MAX = 1'048'576;
inline constexpr std::uint64_t CLIP_IMAGE_MAX = 16'777'216;
inline constexpr std::uint64_t CLIP_IMAGE_WINDOW = 128;
inline constexpr std::uint64_t CLIP_RESEND_AFTER_TICKS = 50;
// When anything (a picture, a keep-alive, an acknowledgement of the stream) last arrived from
// the remote PC over the session's path: the transport's last receive.
using LinkHeard = std::function<std::chrono::steady_clock::time_point()>;
// A path that has brought nothing for longer than this is down for the moment: the remote side
// cannot answer through it, so a file transfer's silence limit does not run (the session's own
// supervision decides when the session is lost). Well under the silence limit, so that an
// outage that begins while an answer is owed is seen before the limit runs out.
inline constexpr std::chrono::milliseconds LINK_QUIET{1'000};

// The thread body. Returns when every sender of `receiver` is gone (the session ended).
// `backend` and `clock` must outlive the call; the caller keeps the other arguments alive too.
// `queued` is the session's queued-bytes counter (OutboundQueue::queued) that `sink` adds to;
// without it nothing is paced. `pace`, the session's (OutboundQueue::pace), stands for it when
// given: chunks enter while the stream's backlog is below the pace's bound. `link_heard`, on
// `clock`'s time, tells when the path last brought anything; without it the path counts as
// always heard.
void run_clipboard_sync(base::Receiver<protocol::ClipMsg>& receiver, protocol::AppMessageSink& sink,
                        const std::atomic<bool>& clip_sharing_active, clipfiles::ClipShared& cells,
                        protocol::RelayQuota& quota, platform::ClipboardBackend& backend,
                        const base::Clock& clock,
                        std::shared_ptr<const std::atomic<std::uint64_t>> queued = nullptr,
                        std::shared_ptr<base::LinkPace> pace = nullptr, LinkHeard link_heard = {});

// Replace or clear the transfer status the App shows (under its mutex).
void set_clip_status(clipfiles::ClipShared& cells, const clipfiles::ClipTransferStatus& status);
void reset_clip_status(clipfiles::ClipShared& cells);

// FNV-1a 64 over width and height (8 little-endian bytes each), then the RGBA bytes.
std::uint64_t fingerprint_image(std::uint32_t width, std::uint32_t height, protocol::ByteView rgba);

// One line of the clipboard debug log, written only while QUONVEL_CLIP_DEBUG or
// QUONVEL_DEBUG_LOG is set (looked up on every call): "[viewer] " + text, appended to
// quonvel_clip_debug.txt in the private temporary folder. Failures are ignored.
void clip_debug_log(std::string_view text);

// How clipboard text appears in the log: never the text itself (it may hold a password), only
// "…" between the quotes; lengths are logged beside it.
inline constexpr std::string_view kRedactedPreview = "…";

}  // namespace quonvel::clip_sync
