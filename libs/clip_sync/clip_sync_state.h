#pragma once
// The clipboard thread's own state and the steps of its loop, shared by the files of this
// library (text and images here, file sets in clip_files). Used only on the clipboard thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "clip_sync/clip_files.h"
#include "clip_sync/clip_sync.h"
#include "filexfer/queue_pacing.h"
#include "filexfer/reliable.h"

namespace quonvel::clip_sync {

struct OutgoingImage {
  std::uint32_t gen = 0;
  filexfer::ReliableSender sender;
  filexfer::QueuePacer pacer;
  std::chrono::steady_clock::time_point started;
  std::uint64_t tick = 0;
  bool end_sent = false;
};

struct IncomingImage {
  std::uint32_t gen = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  protocol::Bytes pixels;
  filexfer::ReorderBuffer reorder;
};

struct ClipSync {
  ClipSync(protocol::AppMessageSink& sink_, const std::atomic<bool>& sharing_,
           clipfiles::ClipShared& cells_, protocol::RelayQuota& quota_,
           platform::ClipboardBackend& backend_, const base::Clock& clock_,
           std::shared_ptr<const std::atomic<std::uint64_t>> queued_,
           std::shared_ptr<base::LinkPace> pace_ = nullptr)
      : sink(sink_),
        sharing(sharing_),
        cells(cells_),
        quota(quota_),
        backend(backend_),
        clock(clock_),
        queued(std::move(queued_)),
        pace(std::move(pace_)) {}

  protocol::AppMessageSink& sink;
  const std::atomic<bool>& sharing;
  clipfiles::ClipShared& cells;
  protocol::RelayQuota& quota;
  platform::ClipboardBackend& backend;
  const base::Clock& clock;
  // The session's queued bytes the outgoing transfers pace on; none: not paced.
  std::shared_ptr<const std::atomic<std::uint64_t>> queued;
  // The session's pace; when present the transfers pace on it instead of `queued`.
  std::shared_ptr<base::LinkPace> pace;
  // Ends the thread's wait (its channel's nudger), registered with the pace once a transfer
  // first waits for room.
  std::function<void()> wake;
  std::optional<base::LinkPace::WaiterId> pace_waiter;
  // When the session's path last brought anything; none: always heard.
  LinkHeard link_heard;

  std::uint32_t next_clip_gen = protocol::CLIP_GEN_BASE;
  std::uint64_t last_seq = 0;
  std::uint64_t offer_seq = 0;
  std::string last_text;
  std::optional<std::uint64_t> last_image_fp;
  std::optional<std::uint64_t> last_files_fp;
  std::optional<platform::ClipImage> pending_image;
  std::optional<OutgoingImage> outgoing_image;
  std::optional<IncomingImage> incoming_image;
  std::uint32_t last_image_request_gen = 0;
  std::uint32_t last_image_offer_gen = 0;
  bool own_write = false;
  ClipFiles files;

  void send(protocol::ClipMsg::Body body) { protocol::send_clip_msg(sink, {std::move(body)}); }
  // Nothing has arrived over the session's path for longer than LINK_QUIET at `now`.
  bool link_quiet(std::chrono::steady_clock::time_point now) const {
    return link_heard && now - link_heard() > LINK_QUIET;
  }
};

// The pacer of an outgoing image or file set: on the session's pace when there is one, else
// held above `window` chunks in the session's queue.
filexfer::QueuePacer clip_pacer(const ClipSync& s, std::uint64_t window, std::uint64_t chunk_size);
// A transfer held for room on the session's pace: the pace wakes the thread once there is room.
void wake_on_room(ClipSync& s, const filexfer::QueuePacer& pacer);

// Forget the file offers of both sides; the clipboard's content now comes from the remote side,
// so a set copied here again is offered again.
void withdraw_file_offers(ClipSync& s);

void handle_text(ClipSync& s, const protocol::ClipMsg::Text& msg);
void handle_image_offer(ClipSync& s, const protocol::ClipMsg::ImageOffer& msg);
void handle_image_request(ClipSync& s, const protocol::ClipMsg::ImageRequest& msg);
void handle_image_begin(ClipSync& s, const protocol::ClipMsg::ImageBegin& msg);
void handle_image_chunk(ClipSync& s, const protocol::ClipMsg::ImageChunk& msg);
void handle_image_end(ClipSync& s, const protocol::ClipMsg::ImageEnd& msg);
void handle_image_ack(ClipSync& s, const protocol::ClipMsg::ImageAck& msg);
void pump_outgoing_image(ClipSync& s);

// The local image of a change (already read, at least one byte).
void offer_local_image(ClipSync& s, platform::ClipImage image);

}  // namespace quonvel::clip_sync
