// Images between the clipboards: an offer, the other side's request, then the pixels in
// acknowledged chunks of 1,024 bytes with at most 128 unacknowledged.
#include <fmt/format.h>

#include "clip_sync/clip_sync_state.h"

namespace quonvel::clip_sync {
namespace {

using protocol::ClipMsg;

// Widens to 64 bits before multiplying so the product cannot wrap: 65,536 by 65,536 pixels gives
// 17,179,869,184 bytes here, where 32-bit arithmetic would give 0.
std::uint64_t pixel_bytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 4;
}

// Puts a completed image on the clipboard; its fingerprint, as the clipboard gives it back,
// keeps it from being offered again.
void write_incoming_image(ClipSync& s, IncomingImage image, bool log) {
  // A buffer of the wrong size never reaches the clipboard.
  if (image.pixels.size() == pixel_bytes(image.width, image.height)) {
    platform::ClipImage clip{image.width, image.height, std::move(image.pixels)};
    if (s.backend.set_image(clip)) {
      if (auto back = s.backend.get_image()) {
        // The fingerprint is taken from what the clipboard hands back, not from what was written,
        // so the next local poll of this image matches last_image_fp in offer_local_image and is
        // skipped as an echo.
        s.last_image_fp = fingerprint_image(back->width, back->height, back->rgba);
      }
    }
  }
  // Set even when the size check or set_image failed, so the sync loop absorbs the sequence number
  // through own_write_sequence this round instead of polling.
  s.own_write = true;
  if (log) clip_debug_log(fmt::format("이미지 수신완료(chunk) gen={} → 클립보드 set", image.gen));
}

}  // namespace

void offer_local_image(ClipSync& s, platform::ClipImage image) {
  s.cells.files_on_offer = false;
  drop_local_file_plan(s);
  const std::uint64_t len = image.rgba.size();
  const std::uint64_t fp = fingerprint_image(image.width, image.height, image.rgba);
  // A match means this image is one just written from the other side or one already offered.
  if (fp == s.last_image_fp) {
    clip_debug_log(fmt::format("POLL IMAGE len={} == last(에코) → skip", len));
    return;
  }
  // An oversized image, or one found while a send is still running, is dropped without recording
  // its fingerprint.
  if (len > CLIP_IMAGE_MAX || s.outgoing_image) return;
  const std::uint32_t gen = protocol::next_clip_gen(s.next_clip_gen);
  clip_debug_log(fmt::format("POLL → IMAGE send gen={} w={} h={} len={} sig={:016x}", gen,
                             image.width, image.height, len, fp));
  // Recorded before sending, so a repeated copy of the same pixels counts as an echo.
  s.last_image_fp = fp;
  // The image stays here until the other side asks for it; a newer offer replaces it, and
  // handle_image_request answers only the newest gen.
  s.pending_image = std::move(image);
  s.send(ClipMsg::ImageOffer{gen, static_cast<std::uint32_t>(len)});
}

void handle_image_offer(ClipSync& s, const ClipMsg::ImageOffer& msg) {
  clip_debug_log(fmt::format("RECV ImageOffer gen={} len={} (last_offered={})", msg.gen, msg.len,
                             s.last_image_offer_gen));
  withdraw_file_offers(s);
  // Offers no newer than the last request are ignored: after requesting gen 7, a repeated offer of
  // gen 7 asks for nothing.
  if (msg.gen <= s.last_image_request_gen || msg.len > CLIP_IMAGE_MAX) return;
  s.last_image_offer_gen = msg.gen;
  // A partly received older image is abandoned; one of the same gen is kept.
  if (s.incoming_image && s.incoming_image->gen < msg.gen) s.incoming_image.reset();
  s.send(ClipMsg::ImageRequest{msg.gen});
  clip_debug_log(fmt::format("→ ImageRequest gen={}", msg.gen));
  // handle_image_begin accepts a begin only for this gen.
  s.last_image_request_gen = msg.gen;
}

void handle_image_request(ClipSync& s, const ClipMsg::ImageRequest& msg) {
  clip_debug_log(fmt::format("RECV ImageRequest gen={} (image_gen={} has_pending={})", msg.gen,
                             s.next_clip_gen, s.pending_image.has_value()));
  // An offer of anything newer made this request stale.
  if (!s.pending_image || msg.gen != s.next_clip_gen) return;
  const platform::ClipImage& image = *s.pending_image;
  const auto len = static_cast<std::uint32_t>(image.rgba.size());
  s.send(ClipMsg::ImageBegin{msg.gen, image.width, image.height, len});

  // Splits the pixels into chunk-sized slices indexed from 0; 10,000 bytes in 1,024-byte chunks
  // give 10 chunks, the last of 784 bytes.
  std::vector<filexfer::Chunk> chunks;
  for (std::uint64_t off = 0, index = 0; off < image.rgba.size();
       off += protocol::IMAGE_CHUNK_SIZE, ++index) {
    const std::uint64_t end =
        std::min<std::uint64_t>(off + protocol::IMAGE_CHUNK_SIZE, image.rgba.size());
    chunks.emplace_back(static_cast<std::uint32_t>(index),
                        filexfer::Bytes(image.rgba.begin() + static_cast<std::ptrdiff_t>(off),
                                        image.rgba.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  const auto total = static_cast<std::uint32_t>(chunks.size());
  OutgoingImage out;
  out.gen = msg.gen;
  out.sender = filexfer::new_reliable_sender(msg.gen, nullptr, total);
  // The sender takes preloaded chunks from the back.
  out.sender.preloaded.assign(std::make_move_iterator(chunks.rbegin()),
                              std::make_move_iterator(chunks.rend()));
  out.sender.window = CLIP_IMAGE_WINDOW;
  out.sender.resend_after = CLIP_RESEND_AFTER_TICKS;
  // Paces by the link when one is shared, otherwise by a fixed window over the queued byte count.
  out.pacer = clip_pacer(s, CLIP_IMAGE_WINDOW, protocol::IMAGE_CHUNK_SIZE);
  // The start time anchors the tick that pump_outgoing_image derives from elapsed time.
  out.started = s.clock.steady_now();
  s.outgoing_image = std::move(out);
  clip_debug_log(fmt::format("→ ImageBegin gen={} len={}", msg.gen, len));
}

void handle_image_begin(ClipSync& s, const ClipMsg::ImageBegin& msg) {
  clip_debug_log(fmt::format("RECV ImageBegin gen={} len={}", msg.gen, msg.len));
  // Only the begin for the gen just requested starts a receive; any other is stale.
  if (msg.gen != s.last_image_request_gen || msg.len > CLIP_IMAGE_MAX) return;
  // The size must match the pixels exactly, or the clipboard would read past them.
  if (msg.len == 0 || pixel_bytes(msg.width, msg.height) != msg.len) return;
  IncomingImage in;
  in.gen = msg.gen;
  in.width = msg.width;
  in.height = msg.height;
  // A 100 by 50 image must announce exactly 20,000 bytes to pass the check above.
  in.pixels.reserve(msg.len);
  // The reorder buffer expects ceil(len / chunk size) chunks, e.g. 10 for 10,000 bytes.
  in.reorder.expected_total = filexfer::chunk_count(msg.len, protocol::IMAGE_CHUNK_SIZE);
  in.reorder.max_chunk_bytes = protocol::IMAGE_CHUNK_SIZE;
  // Replaces any image still in progress.
  s.incoming_image = std::move(in);
}

void handle_image_chunk(ClipSync& s, const ClipMsg::ImageChunk& msg) {
  // Chunks for any other gen, or with no receive running, are dropped unacknowledged.
  if (!s.incoming_image || s.incoming_image->gen != msg.gen) return;
  IncomingImage& in = *s.incoming_image;
  const auto outcome = filexfer::insert_chunk(in.reorder, msg.index, msg.data);
  // Chunks we could not take (beyond the image, too long) are not acknowledged.
  if (outcome == filexfer::InsertOutcome::OutOfRange ||
      outcome == filexfer::InsertOutcome::TooLong) {
    return;
  }
  s.send(ClipMsg::ImageAck{msg.gen, msg.index});
  // Only blocks that continue the run from index 0 are drained, so pixels grow strictly in index
  // order.
  for (auto& block : filexfer::drain_in_order(in.reorder)) {
    in.pixels.insert(in.pixels.end(), block.begin(), block.end());
  }
  // The image is written as soon as its last chunk lands; the later ImageEnd then finds no
  // incoming image and does nothing.
  if (in.reorder.complete()) {
    IncomingImage done = std::move(*s.incoming_image);
    s.incoming_image.reset();
    write_incoming_image(s, std::move(done), true);
  }
}

void handle_image_end(ClipSync& s, const ClipMsg::ImageEnd& msg) {
  // Writes only an image still held and complete, which the chunk handler normally has already
  // taken.
  const bool done =
      s.incoming_image && s.incoming_image->gen == msg.gen && s.incoming_image->reorder.complete();
  clip_debug_log(fmt::format("RECV ImageEnd gen={} done={}", msg.gen, done));
  if (!done) return;
  IncomingImage image = std::move(*s.incoming_image);
  s.incoming_image.reset();
  write_incoming_image(s, std::move(image), false);
}

void handle_image_ack(ClipSync& s, const ClipMsg::ImageAck& msg) {
  if (s.outgoing_image && s.outgoing_image->gen == msg.gen) {
    // Acknowledgements for any other gen are ignored.
    filexfer::ack_chunk(s.outgoing_image->sender, msg.index);
  }
}

void pump_outgoing_image(ClipSync& s) {
  if (!s.outgoing_image) return;
  OutgoingImage& out = *s.outgoing_image;
  // Sending continues until every chunk is acknowledged, not merely sent.
  if (out.sender.acked < out.sender.total_chunks) {
    // Ticks follow time, not rounds: every acknowledgement wakes a round.
    out.tick = static_cast<std::uint64_t>((s.clock.steady_now() - out.started) / CLIP_TICK);
    for (auto& [index, data] : filexfer::paced_chunks(out.sender, out.pacer, out.tick)) {
      s.send(ClipMsg::ImageChunk{out.gen, index, std::move(data)});
    }
    // Arms a wake for the moment the link has room again, only when the pacer held chunks back.
    wake_on_room(s, out.pacer);
    return;
  }
  if (!out.end_sent) {
    s.send(ClipMsg::ImageEnd{out.gen});
    out.end_sent = true;
    clip_debug_log(fmt::format("이미지 송신완료 gen={} tick={}", out.gen, out.tick));
  }
  // Clearing the send lets poll and offer_local_image take new local changes again.
  s.outgoing_image.reset();
}

}  // namespace quonvel::clip_sync
