#include "filexfer/queue_pacing.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace quonvel::filexfer {
namespace {

// Notes the chunks acknowledged since the last pass: the newest position among them and the
// tick of the pass that saw them.
void note_acknowledged(const ReliableSender& sender, QueuePacer& pacer, std::uint64_t tick) {
  if (!pacer.started) {
    pacer.started = true;
    pacer.last_ack_tick = tick;
  }
  for (auto it = pacer.positions.begin(); it != pacer.positions.end();) {
    if (sender.in_flight.contains(it->first)) {
      ++it;
      continue;
    }
    pacer.newest_acked = std::max(pacer.newest_acked, it->second);
    pacer.last_ack_tick = tick;
    it = pacer.positions.erase(it);
  }
}

// A resend that is due is useful only when the chunk was evidently lost: a chunk first queued
// after it has been acknowledged already. Otherwise its acknowledgement is merely slow and the
// resend waits (it goes as soon as such an acknowledgement comes). When no acknowledgement at
// all came for a resend interval, only the oldest due chunk goes again, as a probe: a stalled
// path gains nothing from the whole window a second time, and the probe's answer (or another
// one) brings the evidence for the rest.
void hold_slow_resends(ReliableSender& sender, QueuePacer& pacer, std::uint64_t tick) {
  struct Due {
    std::uint64_t position;
    InFlightChunk* chunk;
  };
  std::vector<Due> held;
  for (auto& [seq, chunk] : sender.in_flight) {
    const std::uint64_t age = tick > chunk.sent_tick ? tick - chunk.sent_tick : 0;
    if (age < sender.resend_after) continue;
    auto pos = pacer.positions.find(seq);
    if (pos != pacer.positions.end() && pos->second > pacer.newest_acked) {
      held.push_back({pos->second, &chunk});
    }
  }
  if (held.empty()) return;
  auto probe = std::min_element(held.begin(), held.end(),
                                [](const Due& a, const Due& b) { return a.position < b.position; });
  const std::uint64_t silence = pacer.probe_after != 0 ? pacer.probe_after : sender.resend_after;
  const bool stalled = tick >= std::max(pacer.last_ack_tick, pacer.last_probe_tick) + silence;
  if (stalled) pacer.last_probe_tick = tick;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (!(stalled && it == probe)) it->chunk->sent_tick = tick + 1 - sender.resend_after;
  }
}

// What waits ahead of a new chunk, and how many bytes of chunks may still enter (0: none). On
// the pace, room is what the bound leaves; on a bare counter, a queue at or below the limit
// takes the whole window.
std::pair<std::uint64_t, std::uint64_t> backlog_and_room(const QueuePacer& pacer) {
  if (pacer.pace) {
    const std::uint64_t backlog = pacer.pace->backlog();
    const std::uint64_t bound = pacer.pace->bound();
    return {backlog, backlog < bound ? bound - backlog : 0};
  }
  const std::uint64_t queued = pacer.queued->load();
  return {queued, queued <= pacer.limit ? std::numeric_limits<std::uint64_t>::max() : 0};
}

}  // namespace

QueuePacer window_pacer(std::shared_ptr<const std::atomic<std::uint64_t>> queued,
                        std::uint64_t window, std::uint64_t chunk_size) {
  return QueuePacer{std::move(queued), window * chunk_size, chunk_size / 4};
}

QueuePacer link_pacer(std::shared_ptr<base::LinkPace> pace, std::uint64_t chunk_size) {
  QueuePacer pacer;
  pacer.pace = std::move(pace);
  pacer.slack = chunk_size / 4;
  return pacer;
}

std::vector<Chunk> paced_chunks(ReliableSender& sender, QueuePacer& pacer, std::uint64_t tick) {
  if (!pacer.paced()) {
    std::vector<Chunk> out = fill_send_window(sender, tick);
    std::vector<Chunk> resends = collect_retransmits(sender, tick);
    out.insert(out.end(), std::make_move_iterator(resends.begin()),
               std::make_move_iterator(resends.end()));
    return out;
  }
  auto [queued, room] = backlog_and_room(pacer);
  note_acknowledged(sender, pacer, tick);
  while (!pacer.waiting.empty() &&
         queued <= pacer.pushed - pacer.waiting.front().second + pacer.slack) {
    pacer.waiting.pop_front();
  }
  for (const auto& [seq, after] : pacer.waiting) {
    if (auto it = sender.in_flight.find(seq); it != sender.in_flight.end()) {
      it->second.sent_tick = tick;
    }
  }
  pacer.held = room == 0;
  if (pacer.held) return {};
  std::vector<Chunk> out;
  while (room > 0) {
    std::vector<Chunk> next = fill_send_window(sender, tick, 1);
    if (next.empty()) break;
    room -= std::min<std::uint64_t>(room, next.front().second.size());
    out.push_back(std::move(next.front()));
  }
  hold_slow_resends(sender, pacer, tick);
  if (room > 0) {
    std::vector<Chunk> resends = collect_retransmits(sender, tick);
    out.insert(out.end(), std::make_move_iterator(resends.begin()),
               std::make_move_iterator(resends.end()));
  }
  for (const auto& [seq, bytes] : out) {
    pacer.pushed += bytes.size();
    pacer.waiting.emplace_back(seq, pacer.pushed);
    pacer.positions.emplace(seq, pacer.pushed);  // the first send counts
  }
  return out;
}

}  // namespace quonvel::filexfer
