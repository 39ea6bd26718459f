#include "clip_sync/clip_sync.h"

#include <fmt/format.h>

#include <algorithm>

#include "clip_sync/clip_sync_state.h"
#include "clipfiles/work_folder.h"

namespace quonvel::clip_sync {
namespace {

using protocol::ClipMsg;

std::string quoted_preview() { return fmt::format("\"{}\"", kRedactedPreview); }

// What is on the clipboard when the session starts is not sent; only later changes are.
void start(ClipSync& s) {
  s.last_text = s.backend.get_text().value_or(std::string());
  if (auto image = s.backend.get_image(); image && !image->rgba.empty()) {
    s.last_image_fp = fingerprint_image(image->width, image->height, image->rgba);
  }
  s.next_clip_gen = protocol::CLIP_GEN_BASE;
  if (auto files = s.backend.get_file_list()) {
    s.last_files_fp = clipfiles::file_list_fingerprint(*files);
  }
  s.last_seq = s.backend.sequence_number();
  clipfiles::prune_clip_temp_dir();
  start_clip_files(s);
  s.cells.remote_owns_clipboard = false;
  s.cells.paste_to_target_request = false;
  s.cells.paste_local_request = false;
  s.cells.files_on_offer = false;
  s.cells.remote_paste_count = 0;
  s.cells.local_paste_count = 0;
}

bool transfer_running(const ClipSync& s) {
  return s.outgoing_image || s.incoming_image || file_transfer_running(s);
}

void handle_message(ClipSync& s, const ClipMsg& msg) {
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, ClipMsg::Text>) {
          handle_text(s, body);
        } else if constexpr (std::is_same_v<T, ClipMsg::ImageOffer>) {
          handle_image_offer(s, body);
        } else if constexpr (std::is_same_v<T, ClipMsg::ImageRequest>) {
          handle_image_request(s, body);
        } else if constexpr (std::is_same_v<T, ClipMsg::ImageBegin>) {
          handle_image_begin(s, body);
        } else if constexpr (std::is_same_v<T, ClipMsg::ImageChunk>) {
          handle_image_chunk(s, body);
        } else if constexpr (std::is_same_v<T, ClipMsg::ImageEnd>) {
          handle_image_end(s, body);
        } else if constexpr (std::is_same_v<T, ClipMsg::ImageAck>) {
          handle_image_ack(s, body);
        } else {
          handle_files_msg(s, msg);
        }
      },
      msg.body);
}

void handle_local_text(ClipSync& s) {
  auto text = s.backend.get_text();
  if (!text) {
    clip_debug_log(fmt::format("POLL → get_text Err: {} (전송 안 함)", text.error()));
    return;
  }
  if (text->empty()) {
    clip_debug_log("POLL → get_text 빈 문자열(전송 안 함)");
    return;
  }
  s.cells.files_on_offer = false;
  drop_local_file_plan(s);
  if (text->size() > CLIP_TEXT_MAX) {
    clip_debug_log(fmt::format("POLL → Text {} len 초과 skip", quoted_preview()));
    return;
  }
  clip_debug_log(fmt::format("POLL → SEND Text {} (len={})", quoted_preview(), text->size()));
  s.last_image_fp.reset();
  s.send(ClipMsg::Text{protocol::Bytes(text->begin(), text->end())});
  s.last_text = std::move(*text);
}

void handle_local_change(ClipSync& s, std::uint64_t seq) {
  const bool has_files = s.backend.has_file_list();
  clip_debug_log(fmt::format("POLL 변경 seq {}→{} has_files={}", s.last_seq, seq, has_files));
  if (has_files) {
    detect_local_files(s);
    return;
  }
  // The copied set is no longer on the clipboard: copying it again offers it again.
  s.last_files_fp.reset();
  if (auto image = s.backend.get_image(); image && !image->rgba.empty()) {
    offer_local_image(s, std::move(*image));
    return;
  }
  handle_local_text(s);
}

void poll(ClipSync& s) {
  if (!s.sharing.load()) return;
  const std::uint64_t seq = s.backend.sequence_number();
  if (seq == s.last_seq) return;
  // A change during a transfer waits for its end.
  if (transfer_running(s)) return;
  handle_local_change(s, seq);
  s.last_seq = seq;
}

// Sleeps until a message, a nudge or (while a transfer or a paste runs, or on a clipboard that
// does not tell of its changes) the period ends, then handles every message waiting. False once
// the channel is disconnected.
bool wait_and_handle(ClipSync& s, base::Receiver<ClipMsg>& receiver, bool watched) {
  const bool busy = transfer_running(s) || paste_wait_running(s);
  auto first = busy      ? receiver.recv_timeout(CLIP_BUSY_WAIT)
               : watched ? receiver.recv_or_nudge()
                         : receiver.recv_timeout(CLIP_IDLE_WAIT);
  if (first.status == base::RecvStatus::Disconnected) return false;
  if (first) {
    handle_message(s, *first.value);
    for (auto more = receiver.try_recv(); more; more = receiver.try_recv()) {
      handle_message(s, *more.value);
    }
  }
  return true;
}

}  // namespace

filexfer::QueuePacer clip_pacer(const ClipSync& s, std::uint64_t window, std::uint64_t chunk_size) {
  if (s.pace) return filexfer::link_pacer(s.pace, chunk_size);
  return filexfer::window_pacer(s.queued, window, chunk_size);
}

void wake_on_room(ClipSync& s, const filexfer::QueuePacer& pacer) {
  if (!pacer.held || !s.pace || !s.wake) return;
  if (!s.pace_waiter) s.pace_waiter = s.pace->add_waiter(s.wake);
  s.pace->arm(*s.pace_waiter);
}

void withdraw_file_offers(ClipSync& s) {
  drop_remote_file_offer(s);
  drop_local_file_plan(s);
  s.last_files_fp.reset();
  s.cells.remote_owns_clipboard = true;
  s.cells.files_on_offer = false;
}

void handle_text(ClipSync& s, const ClipMsg::Text& msg) {
  withdraw_file_offers(s);
  const std::string text(msg.text.begin(), msg.text.end());
  if (text == s.last_text) {
    clip_debug_log(fmt::format("RECV Text {} == last_text → skip set", quoted_preview()));
    return;
  }
  const bool ok = s.backend.set_text(text);
  if (ok) {
    s.last_text = text;
    s.last_image_fp.reset();
    s.own_write = true;
  }
  clip_debug_log(fmt::format("RECV Text {} set_ok={}", quoted_preview(), ok));
}

void run_clipboard_sync(base::Receiver<protocol::ClipMsg>& receiver, protocol::AppMessageSink& sink,
                        const std::atomic<bool>& clip_sharing_active, clipfiles::ClipShared& cells,
                        protocol::RelayQuota& quota, platform::ClipboardBackend& backend,
                        const base::Clock& clock,
                        std::shared_ptr<const std::atomic<std::uint64_t>> queued,
                        std::shared_ptr<base::LinkPace> pace, LinkHeard link_heard) {
  ClipSync s(sink, clip_sharing_active, cells, quota, backend, clock, std::move(queued),
             std::move(pace));
  s.link_heard = std::move(link_heard);
  s.wake = receiver.nudger();
  start(s);
  // A clipboard that tells of its changes, and the App's requests, end the thread's wait; with
  // such a clipboard an idle thread sleeps until then, else it looks every CLIP_IDLE_WAIT.
  const std::uint64_t watch = backend.watch_changes(receiver.nudger());
  cells.set_thread_wake(receiver.nudger());
  struct Unwatch {
    platform::ClipboardBackend& backend;
    clipfiles::ClipShared& cells;
    std::uint64_t watch;
    ~Unwatch() {
      cells.set_thread_wake(nullptr);
      if (watch != 0) backend.unwatch_changes(watch);
    }
  } unwatch{backend, cells, watch};
  // The first round runs before any wait: a request the App made while the thread started may
  // have been announced before the wake above was set, and then nothing else wakes the thread.
  for (bool first_round = true;; first_round = false) {
    s.own_write = false;
    if (!first_round && !wait_and_handle(s, receiver, watch != 0)) return;
    file_periodic_steps(s);
    pump_outgoing_image(s);
    pump_outgoing_files(s);
    if (s.own_write) {
      // Our own write moved the number: absorb that change (not the content back), and only
      // that one. A copy another program made right after it has a later number and is offered
      // by the next poll. A write that failed leaves the number where it was.
      s.last_seq = s.offer_seq = std::max(s.last_seq, s.backend.own_write_sequence());
      continue;
    }
    poll(s);
  }
}

}  // namespace quonvel::clip_sync
