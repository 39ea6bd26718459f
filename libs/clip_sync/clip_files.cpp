// Copied file sets between the clipboards: an offer first, the bundle only when it is needed
// (the other side asks for it, or the operator pastes into the remote screen and the held
// Ctrl+V waits for the files).
#include "clip_sync/clip_files.h"

#include <fmt/format.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <system_error>

#include "clip_sync/clip_sync_state.h"
#include "clipfiles/work_folder.h"
#include "filexfer/clip_bundle_stream.h"
#include "protocol/relay_quota.h"

namespace quonvel::clip_sync {
namespace {

using protocol::ClipMsg;

constexpr std::uint64_t CLIP_FILES_CHUNK = protocol::CLIP_FILES_CHUNK_SIZE;

void store_notice(ClipSync& s, std::string text) {
  {
    std::lock_guard lock(s.cells.notice_mutex);
    s.cells.notice = std::move(text);
  }
  s.cells.wake_app();
}

// Moves one of the App's counters and wakes the App to take it.
void count_for_app(ClipSync& s, std::atomic<std::uint32_t>& counter) {
  ++counter;
  s.cells.wake_app();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool over_relay_budget(const ClipSync& s, std::uint64_t total) {
  return s.quota.relayed &&
         saturating_add(s.quota.used.load(), total) > protocol::RELAY_TRANSFER_LIMIT;
}

std::string relay_message(const ClipSync& s, std::uint64_t total) {
  return protocol::relay_quota_message(total, s.quota.used.load());
}

// Reserves `total` for gen unless a reservation for it is held already; the refusal's text.
std::optional<std::string> reserve_for(ClipSync& s, std::uint32_t gen, std::uint64_t total) {
  if (s.files.reservations.contains(gen)) return std::nullopt;
  auto granted = protocol::reserve_relay_quota(s.quota, total);
  if (!granted)
    return protocol::relay_quota_message(granted.error().requested, granted.error().used);
  if (*granted > 0) s.files.reservations[gen] = *granted;
  return std::nullopt;
}

// The bytes a send has delivered: total × the acknowledged fraction of its chunks.
std::uint64_t sent_bytes(const OutgoingFiles& out) {
  const float fraction = out.sender.total_chunks == 0
                             ? 1.0f
                             : std::min(1.0f, static_cast<float>(out.sender.acked) /
                                                  static_cast<float>(out.sender.total_chunks));
  const float bytes = static_cast<float>(out.total) * fraction;
  if (!(bytes < 18446744073709551616.0f)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

void set_status(ClipSync& s, std::uint64_t total, std::uint64_t done, std::uint32_t count,
                std::uint32_t gen, bool outgoing) {
  set_clip_status(s.cells, clipfiles::ClipTransferStatus{total, done, count, gen, true, outgoing});
}

void start_send(ClipSync& s, bool for_paste) {
  const LocalFileOffer& offer = *s.files.pending_local_offer;
  auto [sender, bundle_len] = filexfer::start_clip_bundle_stream(offer.gen, offer.plan);
  s.send(ClipMsg::FilesBegin{offer.gen, static_cast<std::uint32_t>(bundle_len)});
  OutgoingFiles out;
  out.pacer = clip_pacer(s, sender.window, CLIP_FILES_CHUNK);
  if (s.pace) out.stream_seen = s.pace->acknowledged();
  out.sender = std::move(sender);
  out.started = s.clock.steady_now();
  out.stream_moved = out.started;
  out.last_progress = out.started;
  out.total = offer.total;
  out.gen = offer.gen;
  out.count = offer.count;
  out.for_paste = for_paste;
  s.files.outgoing_files = std::move(out);
  set_status(s, offer.total, 0, offer.count, offer.gen, true);
}

// Ends the running send, which can no longer complete, as the panel's cancel does (the remote
// side told, the unsent part of the reservation given back, the panel closed) and tells the
// operator why. A Ctrl+V held for it can no longer paste the set: it is abandoned.
void abandon_send(ClipSync& s, std::string notice) {
  const OutgoingFiles& out = *s.files.outgoing_files;
  const std::uint32_t gen = out.gen;
  const bool for_paste = out.for_paste;
  release_clip_transfer(s, gen, sent_bytes(out));
  s.files.outgoing_files.reset();
  s.send(ClipMsg::FilesCancel{gen});
  reset_clip_status(s.cells);
  store_notice(s, std::move(notice));
  if (for_paste) count_for_app(s, s.cells.remote_paste_abort_count);
}

void drop_remote_offer_and_flag(ClipSync& s) {
  s.files.pending_remote_offer.reset();
  if (s.cells.remote_owns_clipboard.load()) s.cells.files_on_offer = false;
}

void handle_offer(ClipSync& s, const ClipMsg::FilesOffer& m) {
  clip_debug_log(fmt::format("recv FilesOffer gen={} count={} total={} hash={:016x}", m.gen,
                             m.count, m.total, m.hash));
  if (m.gen < s.files.last_remote_files_gen) return;
  drop_remote_offer_and_flag(s);
  // The smallest bundle of this set: its contents, the 8-byte header start and 14 bytes of
  // entry per file. A bundle above the limit would be refused at its FilesBegin.
  const std::uint64_t smallest =
      saturating_add(saturating_add(m.total, 8), std::uint64_t{14} * m.count);
  if (over_relay_budget(s, m.total)) {
    clip_debug_log(fmt::format("FilesOffer gen={}: 릴레이 전송 상한 초과 → 보류 안 함", m.gen));
    store_notice(s, std::string(kRemoteOverRelayNotice) + relay_message(s, m.total));
  } else if (smallest > CLIP_FILES_MAX_TOTAL) {
    store_notice(s, std::string(kRemoteTooLargeNotice));
  } else {
    s.files.pending_remote_offer = RemoteFileOffer{m.total, m.gen, m.count, m.hash};
    s.offer_seq = s.backend.sequence_number();
    // The remote side's set is what a paste there takes now: a set copied here again is
    // offered again.
    s.last_files_fp.reset();
    s.cells.remote_owns_clipboard = true;
    s.cells.files_on_offer = true;
    s.cells.wake_app();
  }
  s.files.last_remote_files_gen = m.gen;
}

void handle_request(ClipSync& s, const ClipMsg::FilesRequest& m) {
  const auto& offer = s.files.pending_local_offer;
  clip_debug_log(fmt::format(
      "recv FilesRequest gen={} pending={}", m.gen,
      offer ? fmt::format("Some(({}, {}, {}))", offer->gen, offer->count, offer->total) : "None"));
  if (!offer || offer->gen != m.gen) return;
  if (auto refused = reserve_for(s, m.gen, offer->total)) {
    s.send(ClipMsg::FilesCancel{m.gen});
    store_notice(s, std::string(kSendRefusedNotice) + *refused);
    return;
  }
  // A send restarted by the request still carries the paste that waited for it.
  const auto& out = s.files.outgoing_files;
  start_send(s, out && out->gen == m.gen && out->for_paste);
}

void handle_ack(ClipSync& s, const ClipMsg::FilesAck& m) {
  if (!s.files.outgoing_files || s.files.outgoing_files->gen != m.gen) return;
  OutgoingFiles& out = *s.files.outgoing_files;
  const std::uint32_t before = out.sender.acked;
  filexfer::ack_chunk(out.sender, m.index);
  if (out.sender.acked != before) out.last_progress = s.clock.steady_now();
  if (before == 0 && out.sender.acked == 1)
    clip_debug_log(fmt::format("FilesAck 첫 응답 gen={}", m.gen));
}

void ready_arrived(ClipSync& s, const FilesWait& wait) {
  clip_debug_log(fmt::format("FilesReady gen={} → V 주입 허용", wait.gen));
  if (wait.for_paste) count_for_app(s, s.cells.remote_paste_count);
}

void handle_ready(ClipSync& s, const ClipMsg::FilesReady& m) {
  // The remote side may have the whole set before this side has handled the last
  // acknowledgement: kept for the wait that begins then.
  if (s.files.outgoing_files && s.files.outgoing_files->gen == m.gen) {
    s.files.outgoing_files->ready = true;
    return;
  }
  if (!s.files.files_ready_wait || s.files.files_ready_wait->gen != m.gen) return;
  ready_arrived(s, *s.files.files_ready_wait);
  s.files.files_ready_wait.reset();
}

bool drop_incoming(ClipSync& s, std::uint32_t gen);
void end_begin_wait(ClipSync& s, std::uint32_t gen);

// Whether the receive of gen runs with a local Ctrl+V held for it.
bool incoming_paste_held(const ClipSync& s, std::uint32_t gen) {
  return s.files.incoming_files && s.files.incoming_files->gen == gen &&
         s.files.incoming_files->paste_held;
}

void handle_cancel(ClipSync& s, const ClipMsg::FilesCancel& m) {
  if (s.files.requested_remote && s.files.requested_remote->gen == m.gen) {
    s.files.requested_remote.reset();
  }
  if (s.files.files_begin_wait && s.files.files_begin_wait->gen == m.gen) {
    end_begin_wait(s, m.gen);
    reset_clip_status(s.cells);
    count_for_app(s, s.cells.local_paste_count);
    clip_debug_log(fmt::format("FilesCancel gen={}(대기 중) → 팝업 닫고 V 재합성", m.gen));
  }
  bool refused = false;
  if (s.files.outgoing_files && s.files.outgoing_files->gen == m.gen) {
    refused = s.files.outgoing_files->for_paste;
    release_clip_transfer(s, m.gen, sent_bytes(*s.files.outgoing_files));
    s.files.outgoing_files.reset();
    reset_clip_status(s.cells);
  }
  if (s.files.files_ready_wait && s.files.files_ready_wait->gen == m.gen) {
    refused = refused || s.files.files_ready_wait->for_paste;
    s.files.files_ready_wait.reset();
  }
  // The remote side refused our set while the operator's Ctrl+V waited for it: the paste can no
  // longer happen, so it is abandoned (not sent) and the operator is told why. A fetch the
  // remote side started and then stopped itself concerns no paste of the operator's.
  if (refused) {
    count_for_app(s, s.cells.remote_paste_abort_count);
    store_notice(s, std::string(kRemoteRefusedNotice));
  }
  // A set fetched for a local paste stopped coming: the held Ctrl+V goes, as after the wait.
  const bool held = incoming_paste_held(s, m.gen);
  if (drop_incoming(s, m.gen)) {
    reset_clip_status(s.cells);
    if (held) count_for_app(s, s.cells.local_paste_count);
  }
}

// Drops the receive of gen (if it runs), its archive and the unused part of its reservation.
bool drop_incoming(ClipSync& s, std::uint32_t gen) {
  if (!s.files.incoming_files || s.files.incoming_files->gen != gen) return false;
  IncomingFiles in = std::move(*s.files.incoming_files);
  s.files.incoming_files.reset();
  in.writer.reset();
  release_clip_transfer(s, gen, std::min(in.written, in.total));
  std::error_code ec;
  std::filesystem::remove(in.archive_path, ec);
  return true;
}

// The remote offer the operator waited for is gone: the local Ctrl+V may go.
void end_begin_wait(ClipSync& s, std::uint32_t gen) {
  release_clip_transfer(s, gen, 0);
  drop_remote_offer_and_flag(s);
  s.files.files_begin_wait.reset();
}

void handle_begin(ClipSync& s, const ClipMsg::FilesBegin& m) {
  const bool waiting = s.files.files_begin_wait && s.files.files_begin_wait->gen == m.gen;
  const std::optional<RemoteFileOffer> asked =
      s.files.requested_remote && s.files.requested_remote->gen == m.gen ? s.files.requested_remote
                                                                         : std::nullopt;
  // Only a set this side asked for: an unasked push could fill the work folder without a
  // reservation and make this PC paste it.
  if ((!waiting && !asked) || m.gen != s.files.last_remote_files_gen ||
      m.len > CLIP_FILES_MAX_TOTAL) {
    // A repeat of the FilesBegin of the set being received changes nothing. Any other set is
    // refused out loud, or the remote side would keep sending it.
    if (s.files.incoming_files && s.files.incoming_files->gen == m.gen) return;
    clip_debug_log(fmt::format("FilesBegin gen={} len={}: 요청하지 않음 → 취소", m.gen, m.len));
    s.send(ClipMsg::FilesCancel{m.gen});
    return;
  }
  s.files.requested_remote.reset();
  if (!waiting) {
    // Late: the wait ran out and gave back the reservation, and the held Ctrl+V went ahead. The
    // set is still taken and put on the clipboard (not pasted: the program with the focus now
    // may not be the one the operator pasted into), unless something was copied here since the
    // offer (that copy is what the operator pastes now) or the budget no longer holds it.
    if (s.backend.sequence_number() != s.offer_seq) {
      clip_debug_log(fmt::format("FilesBegin gen={}: 요청 후 로컬에서 새로 복사됨 → 취소", m.gen));
      s.send(ClipMsg::FilesCancel{m.gen});
      return;
    }
    if (auto refused = reserve_for(s, m.gen, asked->total)) {
      clip_debug_log(fmt::format("FilesBegin gen={}: 릴레이 전송 상한 초과 → 취소", m.gen));
      s.send(ClipMsg::FilesCancel{m.gen});
      store_notice(s, std::string(kFetchRefusedNotice) + *refused);
      return;
    }
    clip_debug_log(
        fmt::format("FilesBegin gen={} len={}: 대기 시간 이후 도착 → 수신", m.gen, m.len));
  }
  const auto& pending = s.files.pending_remote_offer;
  const std::optional<RemoteFileOffer> offer = pending && pending->gen == m.gen ? pending : asked;
  const bool known = offer.has_value();
  IncomingFiles in;
  in.archive_path = clipfiles::clip_incoming_archive(m.gen);
  std::error_code ec;
  std::filesystem::create_directories(clipfiles::clip_incoming_dir(), ec);
  if (auto writer = clipfiles::ArchiveWriter::create(in.archive_path)) {
    in.writer = std::move(*writer);
  } else {
    clip_debug_log(fmt::format("FilesBegin: 임시 파일 생성 실패 {:?}", in.archive_path.string()));
  }
  in.reorder.expected_total =
      static_cast<std::uint32_t>((std::uint64_t{m.len} + CLIP_FILES_CHUNK - 1) / CLIP_FILES_CHUNK);
  in.reorder.max_chunk_bytes = CLIP_FILES_CHUNK;
  in.total = known ? offer->total : m.len;
  in.hash = known ? offer->hash : 0;
  in.count = known ? offer->count : 0;
  in.gen = m.gen;
  in.last_chunk = s.clock.steady_now();
  in.paste_held = waiting;
  if (s.files.incoming_files) drop_incoming(s, s.files.incoming_files->gen);
  s.files.incoming_files = std::move(in);
  s.files.files_begin_wait.reset();
}

// A receive that cannot complete (its archive cannot be written, its chunks stopped coming):
// both sides stop, the operator is told, the unused part of the reservation goes back. Every
// receive was asked for by a local paste (FilesBegin is taken only then), so a held Ctrl+V
// goes, as when no set came.
void abandon_incoming(ClipSync& s, std::uint32_t gen, std::string_view notice) {
  s.send(ClipMsg::FilesCancel{gen});
  const bool held = incoming_paste_held(s, gen);
  drop_incoming(s, gen);
  reset_clip_status(s.cells);
  store_notice(s, std::string(notice));
  if (held) count_for_app(s, s.cells.local_paste_count);
}

void fail_incoming(ClipSync& s, std::uint32_t gen) {
  clip_debug_log("FilesChunk: 임시 파일 쓰기 실패 → 수신 취소");
  abandon_incoming(s, gen, kArchiveWriteNotice);
}

void end_stalled_incoming(ClipSync& s) {
  if (!s.files.incoming_files) return;
  const auto now = s.clock.steady_now();
  // Chunks cannot come while the session's path brings nothing: the receive waits for it.
  if (s.link_quiet(now)) s.files.incoming_files->last_chunk = now;
  if (now - s.files.incoming_files->last_chunk <= FILES_SILENCE_LIMIT) return;
  const std::uint32_t gen = s.files.incoming_files->gen;
  clip_debug_log(fmt::format("FilesChunk 미수신 gen={} → 수신 취소", gen));
  abandon_incoming(s, gen, kFetchStalledNotice);
}

void complete_incoming(ClipSync& s) {
  // The last buffered bytes are written before extraction reads the archive.
  if (s.files.incoming_files->writer && !s.files.incoming_files->writer->flush()) {
    fail_incoming(s, s.files.incoming_files->gen);
    return;
  }
  IncomingFiles in = std::move(*s.files.incoming_files);
  s.files.incoming_files.reset();
  s.files.reservations.erase(in.gen);
  in.writer.reset();
  // apply_clip_bundle counts a paste when the clipboard took the items. A set that came after
  // its paste went ahead is only put on the clipboard: its count goes nowhere, and the operator
  // is told the files are there to paste.
  std::atomic<std::uint32_t> late_paste{0};
  auto fp = clipfiles::apply_clip_bundle(
      clipfiles::IncomingClipBundle{in.gen, in.hash, in.archive_path, nullptr},
      s.files.session_value, s.backend, in.paste_held ? s.cells.local_paste_count : late_paste,
      [](std::string_view line) { clip_debug_log(line); });
  if (fp) {
    s.last_files_fp = *fp;
    if (in.paste_held) {
      s.cells.wake_app();
    } else {
      clip_debug_log(fmt::format("FilesEnd gen={}: 늦게 도착 → 클립보드에만 넣음", in.gen));
      store_notice(s, std::string(kLateSetReadyNotice));
    }
  } else if (in.paste_held) {
    // When extraction failed a held Ctrl+V goes all the same.
    count_for_app(s, s.cells.local_paste_count);
  }
  reset_clip_status(s.cells);
  s.own_write = true;
}

void handle_chunk(ClipSync& s, ClipMsg::FilesChunk m) {
  if (!s.files.incoming_files || s.files.incoming_files->gen != m.gen) return;
  IncomingFiles& in = *s.files.incoming_files;
  const auto outcome = filexfer::insert_chunk(in.reorder, m.index, std::move(m.data));
  // A chunk beyond the set or too long was dropped: it is not acknowledged.
  if (outcome == filexfer::InsertOutcome::OutOfRange ||
      outcome == filexfer::InsertOutcome::TooLong) {
    return;
  }
  s.send(ClipMsg::FilesAck{m.gen, m.index});
  if (outcome == filexfer::InsertOutcome::Stored) in.last_chunk = s.clock.steady_now();
  bool ok = in.writer != nullptr;
  for (auto& block : filexfer::drain_in_order(in.reorder)) {
    if (ok) ok = in.writer->write(block);
    if (ok) in.written += block.size();
  }
  if (!ok) {
    fail_incoming(s, m.gen);
    return;
  }
  set_status(s, in.total, std::min(in.written, in.total), in.count, in.gen, false);
  if (in.reorder.complete()) complete_incoming(s);
}

void handle_end(ClipSync& s, const ClipMsg::FilesEnd& m) {
  if (s.files.incoming_files && s.files.incoming_files->gen == m.gen &&
      s.files.incoming_files->reorder.complete()) {
    complete_incoming(s);
  }
}

void paste_local(ClipSync& s) {
  if (!s.cells.paste_local_request.exchange(false)) return;
  const auto& offer = s.files.pending_remote_offer;
  if (!offer || !s.cells.remote_owns_clipboard.load()) {
    count_for_app(s, s.cells.local_paste_count);
    return;
  }
  if (s.backend.sequence_number() != s.offer_seq) {
    clip_debug_log("paste_local: 광고 이후 로컬에서 새로 복사됨 → 원격 묶음 무효, V 재합성");
    s.files.pending_remote_offer.reset();
    s.files.requested_remote.reset();
    s.cells.files_on_offer = false;
    count_for_app(s, s.cells.local_paste_count);
    return;
  }
  const std::uint64_t key =
      clipfiles::clip_extract_key(offer->hash, offer->gen, s.files.session_value);
  if (auto items = clipfiles::list_completed_clip_dir(key)) {
    const bool ok = s.backend.set_file_list(*items);
    clip_debug_log(fmt::format("paste_local: 캐시 hit hash={:016x} set={}", offer->hash, ok));
    if (ok) {
      s.last_files_fp = clipfiles::file_list_fingerprint(*items);
      count_for_app(s, s.cells.local_paste_count);
      s.own_write = true;
    }
    return;
  }
  const std::uint32_t gen = offer->gen;
  const std::uint64_t total = offer->total;
  const std::uint32_t count = offer->count;
  if (auto refused = reserve_for(s, gen, total)) {
    clip_debug_log(
        fmt::format("paste_local: 릴레이 전송 상한 초과 gen={} total={} → 요청 안 함", gen, total));
    s.files.pending_remote_offer.reset();
    s.cells.files_on_offer = false;
    store_notice(s, std::string(kFetchRefusedNotice) + *refused);
    count_for_app(s, s.cells.local_paste_count);
    return;
  }
  if (s.files.incoming_files && s.files.incoming_files->gen == gen) return;
  s.files.requested_remote = *offer;
  s.send(ClipMsg::FilesRequest{gen});
  set_status(s, total, 0, count, gen, false);
  s.files.files_begin_wait = FilesWait{gen, s.clock.steady_now()};
  clip_debug_log(fmt::format("paste_local: 전송 요청 gen={} total={}", gen, total));
}

void cancel_request(ClipSync& s) {
  const std::uint32_t g = s.cells.cancel_gen.exchange(0);
  if (g == 0) return;
  if (s.files.requested_remote && s.files.requested_remote->gen == g) {
    s.files.requested_remote.reset();
  }
  bool found = false;
  if (s.files.outgoing_files && s.files.outgoing_files->gen == g) {
    release_clip_transfer(s, g, sent_bytes(*s.files.outgoing_files));
    s.files.outgoing_files.reset();
    found = true;
  }
  if (drop_incoming(s, g)) found = true;
  {
    std::lock_guard lock(s.cells.status_mutex);
    if (s.cells.status.active && s.cells.status.gen == g) found = true;
  }
  if (!found) return;
  s.send(ClipMsg::FilesCancel{g});
  // A cancelled paste is not replayed: no counter moves.
  if (s.files.files_begin_wait && s.files.files_begin_wait->gen == g) end_begin_wait(s, g);
  reset_clip_status(s.cells);
}

void paste_to_remote(ClipSync& s) {
  if (!s.cells.paste_to_target_request.exchange(false)) return;
  if (!s.sharing.load()) {
    clip_debug_log("paste_to_target: 공유 OFF → 전송/주입 안 함");
    return;
  }
  const auto& offer = s.files.pending_local_offer;
  if (s.cells.remote_owns_clipboard.load() || !offer) {
    count_for_app(s, s.cells.remote_paste_count);  // the remote PC already holds what is pasted
    return;
  }
  // A send of the set already runs (the remote side asked for it), or it has ended and waits
  // for FilesReady: the paste waits for that.
  if (s.files.outgoing_files && s.files.outgoing_files->gen == offer->gen) {
    s.files.outgoing_files->for_paste = true;
    return;
  }
  if (s.files.files_ready_wait && s.files.files_ready_wait->gen == offer->gen) {
    s.files.files_ready_wait->for_paste = true;
    return;
  }
  if (auto refused = reserve_for(s, offer->gen, offer->total)) {
    clip_debug_log(fmt::format("paste_to_target: 릴레이 전송 상한 초과 gen={} total={} → 취소",
                               offer->gen, offer->total));
    store_notice(s, std::string(kSendRefusedNotice) + *refused);
    count_for_app(s, s.cells.remote_paste_abort_count);
    s.cells.files_on_offer = false;
    return;
  }
  const std::uint32_t gen = offer->gen;
  const std::uint64_t total = offer->total;
  start_send(s, true);
  clip_debug_log(fmt::format("paste_to_target: 전송 개시 gen={} total={}", gen, total));
}

}  // namespace

void release_clip_transfer(ClipSync& s, std::uint32_t gen, std::uint64_t done) {
  auto it = s.files.reservations.find(gen);
  if (it == s.files.reservations.end()) return;
  const std::uint64_t n = it->second;
  s.files.reservations.erase(it);
  if (n > done) protocol::release_relay_quota(s.quota, n - done);
}

void start_clip_files(ClipSync& s) {
  std::uint64_t value = 0;
  ssize_t got = -1;
  do {
    got = ::getrandom(&value, sizeof value, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof value)) {
    std::random_device device;
    value = (std::uint64_t{device()} << 32) | device();
  }
  s.files.session_value = value;
}

bool file_transfer_running(const ClipSync& s) {
  return s.files.outgoing_files || s.files.incoming_files;
}

bool paste_wait_running(const ClipSync& s) {
  return s.files.files_ready_wait || s.files.files_begin_wait;
}

void drop_local_file_plan(ClipSync& s) { s.files.pending_local_offer.reset(); }

void drop_remote_file_offer(ClipSync& s) {
  s.files.pending_remote_offer.reset();
  s.files.requested_remote.reset();
}

void detect_local_files(ClipSync& s) {
  auto list = s.backend.get_file_list();
  if (!list) return;
  std::string shown;
  for (const auto& p : *list) shown += fmt::format("{}{:?}", shown.empty() ? "" : ", ", p.string());
  clip_debug_log(fmt::format("detect: CF_HDROP {}개 [{}]", list->size(), shown));
  const std::uint64_t fp = clipfiles::file_list_fingerprint(*list);
  if (s.last_files_fp == fp) return;
  s.last_files_fp = fp;
  s.files.pending_local_offer.reset();
  s.cells.files_on_offer = false;

  auto plan = protocol::build_clip_bundle_plan(*list);
  if (!plan) {
    clip_debug_log("detect: plan_files 실패(상한초과/읽기실패)");
    store_notice(s, std::string(kPlanFailedNotice));
    return;
  }
  const std::uint32_t gen = protocol::next_clip_gen(s.next_clip_gen);
  if (over_relay_budget(s, plan->total)) {
    clip_debug_log(fmt::format("detect: 릴레이 전송 상한 초과 total={} → 보류 안 함", plan->total));
    store_notice(s, std::string(kLocalOverRelayNotice) + relay_message(s, plan->total));
    return;
  }
  const std::uint64_t hash = protocol::offer_hash(*plan);
  const auto count = static_cast<std::uint32_t>(plan->file_paths.size());
  const std::uint64_t total = plan->total;
  s.files.pending_local_offer = LocalFileOffer{total, hash, gen, count, std::move(*plan)};
  s.cells.remote_owns_clipboard = false;
  s.cells.files_on_offer = true;
  clip_debug_log(fmt::format("detect: FilesOffer gen={} count={} total={} hash={:016x}", gen, count,
                             total, hash));
  s.send(ClipMsg::FilesOffer{gen, count, total, hash});
}

void handle_files_msg(ClipSync& s, const ClipMsg& msg) {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ClipMsg::FilesOffer>) {
          handle_offer(s, m);
        } else if constexpr (std::is_same_v<T, ClipMsg::FilesRequest>) {
          handle_request(s, m);
        } else if constexpr (std::is_same_v<T, ClipMsg::FilesAck>) {
          handle_ack(s, m);
        } else if constexpr (std::is_same_v<T, ClipMsg::FilesReady>) {
          handle_ready(s, m);
        } else if constexpr (std::is_same_v<T, ClipMsg::FilesCancel>) {
          handle_cancel(s, m);
        } else if constexpr (std::is_same_v<T, ClipMsg::FilesBegin>) {
          handle_begin(s, m);
        } else if constexpr (std::is_same_v<T, ClipMsg::FilesChunk>) {
          handle_chunk(s, m);
        } else if constexpr (std::is_same_v<T, ClipMsg::FilesEnd>) {
          handle_end(s, m);
        }
      },
      msg.body);
}

void file_periodic_steps(ClipSync& s) {
  cancel_request(s);
  if (s.files.files_ready_wait &&
      s.clock.steady_now() - s.files.files_ready_wait->started > FILES_READY_WAIT) {
    clip_debug_log(fmt::format("FilesReady 미수신 gen={} → 타임아웃 후 V 주입",
                               s.files.files_ready_wait->gen));
    if (s.files.files_ready_wait->for_paste) count_for_app(s, s.cells.remote_paste_count);
    s.files.files_ready_wait.reset();
  }
  if (s.files.files_begin_wait &&
      s.clock.steady_now() - s.files.files_begin_wait->started > FILES_BEGIN_WAIT) {
    const std::uint32_t gen = s.files.files_begin_wait->gen;
    end_begin_wait(s, gen);
    reset_clip_status(s.cells);
    count_for_app(s, s.cells.local_paste_count);
    clip_debug_log(fmt::format("FilesBegin 미수신 gen={} → 팝업 닫고 V 재합성", gen));
  }
  end_stalled_incoming(s);
  paste_to_remote(s);
  paste_local(s);
}

namespace {

// A push moves while the stream carries its own chunks, or while the pace holds them back and
// the stream moves ahead of them: the remote side owes no chunk acknowledgement for bytes still
// on their way. Once a chunk has reached the remote side unacknowledged, only acknowledgements
// of chunks count, so a remote side that stops answering ends the push 5 s after its first
// unanswered chunk arrived, however much of the set still streams. The stream's acknowledgement
// of other senders' bytes (the file manager's, images, keys) never counts as this set's.
void note_stream_progress(ClipSync& s, OutgoingFiles& out,
                          std::chrono::steady_clock::time_point now) {
  if (!s.pace) return;
  const std::uint64_t acknowledged = s.pace->acknowledged();
  bool owed = false;     // a chunk the stream delivered before this round waits for its answer
  bool carried = false;  // since the last round the stream carried bytes of a chunk of this set
  for (auto it = out.in_stream.begin(); it != out.in_stream.end();) {
    if (!out.sender.in_flight.contains(it->first)) {
      it = out.in_stream.erase(it);
      continue;
    }
    const OutgoingFiles::StreamSpan& span = it->second;
    if (span.end <= out.stream_seen) {
      owed = true;
    } else if (acknowledged > out.stream_seen && acknowledged > span.begin) {
      carried = true;
    }
    ++it;
  }
  // Held back with nothing of this set on its way: what the stream carries is someone else's,
  // and the remote side owes this set nothing.
  const bool held_behind_others =
      out.pacer.held && out.in_stream.empty() && acknowledged != out.stream_seen;
  if (!owed && (carried || held_behind_others)) out.last_progress = now;
  if (acknowledged != out.stream_seen) out.stream_moved = now;
  out.stream_seen = acknowledged;
}

// Notes where a chunk's first copy, just queued, lies in the session's stream: everything the
// stream took in or was acknowledged before it, and its own bytes. The backlog is read first, so
// that bytes the driver moves on meanwhile are counted twice rather than missed (a few bytes
// late is harmless; early would count the chunk as arrived while it still streams).
void note_in_stream(ClipSync& s, OutgoingFiles& out, std::uint32_t index, std::uint64_t size) {
  if (!s.pace || out.in_stream.contains(index)) return;
  const std::uint64_t backlog = s.pace->backlog();
  const std::uint64_t end = backlog + s.pace->acknowledged();
  out.in_stream.emplace(index, OutgoingFiles::StreamSpan{end - std::min(end, size), end});
}

// While the session's path brings nothing, or its stream holds bytes the peer has not
// acknowledged for a while (the transport's resends after an outage come at growing intervals,
// while pictures may already arrive again), the remote side cannot answer: the silence limit
// waits for the path.
void hold_while_link_quiet(ClipSync& s, OutgoingFiles& out,
                           std::chrono::steady_clock::time_point now) {
  // The stream stands when it has held bytes for a while without the peer acknowledging any.
  if (s.pace && s.pace->backlog() == 0) out.stream_moved = now;
  const bool stream_stands = s.pace && now - out.stream_moved > LINK_QUIET;
  if (s.link_quiet(now) || stream_stands) {
    if (!out.link_waiting) {
      clip_debug_log(fmt::format("링크 무수신/스트림 정지 → 전송 대기 gen={}", out.gen));
    }
    out.link_waiting = true;
    out.last_progress = now;
  } else if (out.link_waiting) {
    out.link_waiting = false;
    clip_debug_log(fmt::format("링크 수신 재개 → 전송 계속 gen={}", out.gen));
  }
}

}  // namespace

void pump_outgoing_files(ClipSync& s) {
  if (!s.files.outgoing_files) return;
  OutgoingFiles& out = *s.files.outgoing_files;
  if (out.sender.acked < out.sender.total_chunks) {
    const auto now = s.clock.steady_now();
    note_stream_progress(s, out, now);
    // Ticks follow time, not rounds, as for images.
    out.tick = static_cast<std::uint64_t>((now - out.started) / CLIP_TICK);
    for (auto& [index, data] : filexfer::paced_chunks(out.sender, out.pacer, out.tick)) {
      const std::uint64_t size = data.size();
      s.send(ClipMsg::FilesChunk{out.gen, index, std::move(data)});
      note_in_stream(s, out, index, size);
    }
    wake_on_room(s, out.pacer);
    if (out.sender.failure) {
      // A copied file could no longer be read: nothing incomplete may reach the other side.
      const std::string failure = *out.sender.failure;
      abandon_send(s, fmt::format(fmt::runtime(filexfer::kClipSendFailedNotice), failure));
      return;
    }
    // Without the pace: while the session's own queue holds the chunks back, the remote side
    // owes no answer.
    if (!s.pace && out.pacer.held) out.last_progress = now;
    hold_while_link_quiet(s, out, now);
    if (now - out.last_progress > FILES_SILENCE_LIMIT) {
      const auto ms = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
      };
      clip_debug_log(
          fmt::format("FilesAck 미수신 gen={} → 전송 취소 (응답 {}/{}, 보낸 뒤 대기 {}, 스트림 "
                      "확인 {}B 대기 {}B, "
                      "스트림 움직임 {}ms 전, 시작 {}ms 전)",
                      out.gen, out.sender.acked, out.sender.total_chunks,
                      out.sender.in_flight.size(), s.pace ? s.pace->acknowledged() : 0,
                      s.pace ? s.pace->backlog() : 0, ms(out.stream_moved), ms(out.started)));
      abandon_send(s, std::string(kPushStalledNotice));
      return;
    }
    set_status(s, out.total, sent_bytes(out), out.count, out.gen, true);
    return;
  }
  if (!out.end_sent) {
    s.send(ClipMsg::FilesEnd{out.gen});
    out.end_sent = true;
  }
  const FilesWait wait{out.gen, s.clock.steady_now(), out.for_paste};
  if (out.ready) {
    ready_arrived(s, wait);
  } else {
    s.files.files_ready_wait = wait;
  }
  // The bytes were sent: the reservation is used up, nothing goes back.
  s.files.reservations.erase(out.gen);
  s.files.outgoing_files.reset();
  reset_clip_status(s.cells);
}

}  // namespace quonvel::clip_sync
