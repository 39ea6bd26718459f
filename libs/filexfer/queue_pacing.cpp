#include "filexfer/queue_pacing.h"

#include <iterator>

namespace quonvel::filexfer {

QueuePacer window_pacer(std::shared_ptr<const std::atomic<std::uint64_t>> queued,
                        std::uint64_t window, std::uint64_t chunk_size) {
  return QueuePacer{std::move(queued), window * chunk_size, chunk_size / 4};
}

std::vector<Chunk> paced_chunks(ReliableSender& sender, QueuePacer& pacer, std::uint64_t tick) {
  const std::uint64_t queued = pacer.queued ? pacer.queued->load() : 0;
  while (!pacer.waiting.empty() &&
         queued <= pacer.pushed - pacer.waiting.front().second + pacer.slack) {
    pacer.waiting.pop_front();
  }
  for (const auto& [seq, after] : pacer.waiting) {
    if (auto it = sender.in_flight.find(seq); it != sender.in_flight.end()) {
      it->second.sent_tick = tick;
    }
  }
  if (queued > pacer.limit) return {};
  std::vector<Chunk> out = fill_send_window(sender, tick);
  std::vector<Chunk> resends = collect_retransmits(sender, tick);
  out.insert(out.end(), std::make_move_iterator(resends.begin()),
             std::make_move_iterator(resends.end()));
  if (pacer.queued) {
    for (const auto& [seq, bytes] : out) {
      pacer.pushed += bytes.size();
      pacer.waiting.emplace_back(seq, pacer.pushed);
    }
  }
  return out;
}

}  // namespace quonvel::filexfer
