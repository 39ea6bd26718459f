/*
 * Runs both directions of a clipboard file-set transfer for a test agent: it offers bundles of its
 * served folder and streams them when the viewer asks, and takes the viewer's bundles into a
 * temporary archive that it extracts under clipboard/GEN. At most one send (outgoing_) and one
 * receive (incoming_) exist at a time, beside the last offer each way and the reservation of an
 * unanswered paste. handle() takes the viewer's messages, while pump() must be called again and
 * again to answer delayed requests, send paced chunks, send due acknowledgements and end a
 * finished send. Each transfer reserves relay budget first and gives back the unused part when it
 * fails or is cancelled.
 */
#include "testnet/agent_clip_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "filexfer/clip_bundle_stream.h"

namespace quonvel::testnet {
namespace {

namespace fs = std::filesystem;
using protocol::ClipMsg;

// The pacer's tick counts 8 ms steps since the send began, so 100 ms after the start it is 12.
constexpr std::chrono::milliseconds kClipFilesTick{8};
// A viewer that ignored the set (its paste stopped waiting) never acknowledges a chunk.
constexpr std::chrono::seconds kStalledSend{15};

// Splits on spaces and skips runs of them, so "a  b " gives {"a", "b"}, and empty or all-space
// text gives no words. A name that contains a space therefore cannot be offered.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

}  // namespace

// The generation in decimal, so 0x8000'0003 extracts into clipboard/2147483651.
fs::path agent_clip_extract_dir(std::uint32_t gen) {
  return fs::path("clipboard") / std::to_string(gen);
}

AgentClipFiles::AgentClipFiles(protocol::AppMessageSink& sink, fs::path root,
                               std::shared_ptr<protocol::RelayQuota> quota,
                               platform::MemoryClipboard& clipboard,
                               std::function<void(std::string)> note)
    : sink_(sink),
      root_(std::move(root)),
      quota_(std::move(quota)),
      clipboard_(clipboard),
      note_(std::move(note)) {}

// The writer is closed before the half-written archive is removed. Removal errors go into ec and
// are ignored.
AgentClipFiles::~AgentClipFiles() {
  if (!incoming_) return;
  incoming_->writer.reset();
  std::error_code ec;
  fs::remove(incoming_->archive, ec);
}

void AgentClipFiles::send(ClipMsg::Body body) { protocol::send_clip_msg(sink_, {std::move(body)}); }

// On success `reserved` holds what the quota granted, which is what release() later compares
// against.
bool AgentClipFiles::reserve(std::uint32_t gen, std::uint64_t n, std::uint64_t& reserved) {
  auto granted = protocol::reserve_relay_quota(*quota_, n);
  if (!granted) {
    note_(fmt::format(
        "files refused gen={} over the relay budget: {}", gen,
        protocol::relay_quota_message(granted.error().requested, granted.error().used)));
    return false;
  }
  reserved = *granted;
  return true;
}

// Gives back only the unused part: reserved 50 MiB and used 20 MiB returns 30 MiB, while used at
// or above reserved returns nothing.
void AgentClipFiles::release(std::uint64_t reserved, std::uint64_t used) {
  if (reserved > used) protocol::release_relay_quota(*quota_, reserved - used);
}

void AgentClipFiles::offer(std::string_view paths, std::uint32_t gen) {
  std::vector<fs::path> full;
  // A single bad word refuses the whole command. Nothing is sent and the previous offer stays.
  for (const std::string& word : split_words(paths)) {
    std::error_code ec;
    if (!protocol::is_safe_bundle_path(word) || !fs::exists(root_ / word, ec)) {
      note_("files command refused (paths of the served folder, separated by spaces)");
      return;
    }
    full.push_back(root_ / word);
  }
  // No words means no plan, so an empty command is refused like an unreadable one.
  auto plan = full.empty() ? std::nullopt : protocol::build_clip_bundle_plan(full);
  if (!plan) {
    note_("files command refused (nothing to offer, unreadable or too large)");
    return;
  }
  Offer o;
  o.gen = gen;
  o.count = static_cast<std::uint32_t>(plan->file_paths.size());
  o.total = plan->total;
  o.hash = protocol::offer_hash(*plan);
  o.plan = std::move(*plan);
  clipboard_.set_file_list(full);
  note_(fmt::format("files offer gen={} count={} total={} hash={:016x}", o.gen, o.count, o.total,
                    o.hash));
  send(ClipMsg::FilesOffer{o.gen, o.count, o.total, o.hash});
  // Replaces the previous offer, so a later request for an older generation no longer matches in
  // answer_request.
  offered_ = std::move(o);
}

void AgentClipFiles::paste() {
  if (!remote_) {
    note_("files paste: nothing on offer");
    return;
  }
  // A set of that generation is already coming in, so nothing more is asked.
  if (incoming_ && incoming_->gen == remote_->gen) return;
  // An earlier unanswered paste's reservation goes back whole first, so repeated pastes do not
  // stack reservations.
  if (asked_gen_ != 0) release(asked_reserved_, 0);
  asked_gen_ = 0;
  asked_reserved_ = 0;
  std::uint64_t reserved = 0;
  // On refusal asked_gen_ stays 0, so a FilesBegin for this generation can only count as a push.
  if (!reserve(remote_->gen, remote_->total, reserved)) return;
  asked_gen_ = remote_->gen;
  asked_reserved_ = reserved;
  note_(fmt::format("files request gen={} total={}", remote_->gen, remote_->total));
  send(ClipMsg::FilesRequest{remote_->gen});
}

void AgentClipFiles::cancel() {
  if (outgoing_) {
    // The generation is read before drop_outgoing empties outgoing_.
    const std::uint32_t gen = outgoing_->gen;
    drop_outgoing("by the agent");
    send(ClipMsg::FilesCancel{gen});
  }
  if (incoming_) {
    const std::uint32_t gen = incoming_->gen;
    drop_incoming("by the agent");
    send(ClipMsg::FilesCancel{gen});
  }
}

void AgentClipFiles::handle(const ClipMsg& msg) {
  if (auto* o = std::get_if<ClipMsg::FilesOffer>(&msg.body)) {
    remote_ = RemoteOffer{o->gen, o->count, o->total, o->hash};
    note_(fmt::format("files offered gen={} count={} total={} hash={:016x}", o->gen, o->count,
                      o->total, o->hash));
  } else if (auto* r = std::get_if<ClipMsg::FilesRequest>(&msg.body)) {
    take_request(r->gen);
  } else if (auto* b = std::get_if<ClipMsg::FilesBegin>(&msg.body)) {
    take_begin(*b);
  } else if (auto* c = std::get_if<ClipMsg::FilesChunk>(&msg.body)) {
    take_chunk(*c);
  } else if (auto* a = std::get_if<ClipMsg::FilesAck>(&msg.body)) {
    // Only a new acknowledgement moves last_progress, so repeated acknowledgements of one chunk do
    // not keep a stalled send alive.
    if (outgoing_ && outgoing_->gen == a->gen) {
      const std::uint32_t before = outgoing_->sender.acked;
      filexfer::ack_chunk(outgoing_->sender, a->index);
      if (outgoing_->sender.acked != before) {
        outgoing_->last_progress = std::chrono::steady_clock::now();
      }
    }
  } else if (auto* x = std::get_if<ClipMsg::FilesCancel>(&msg.body)) {
    // Each state is matched by generation on its own, so one FilesCancel can end a send, a delayed
    // answer, a receive and a paste's reservation together.
    if (outgoing_ && outgoing_->gen == x->gen) drop_outgoing("by the viewer");
    if (delayed_request_ && delayed_request_->gen == x->gen) delayed_request_.reset();
    if (incoming_ && incoming_->gen == x->gen) drop_incoming("by the viewer");
    if (asked_gen_ == x->gen) {
      release(asked_reserved_, 0);
      asked_gen_ = 0;
      asked_reserved_ = 0;
      note_(fmt::format("files cancelled gen={} (request refused by the viewer)", x->gen));
    }
  } else if (auto* f = std::get_if<ClipMsg::FilesReady>(&msg.body)) {
    note_(fmt::format("files ready gen={}", f->gen));
  }
}

void AgentClipFiles::take_request(std::uint32_t gen) {
  if (begin_delay_.count() > 0) {
    // A newer request while one is delayed replaces it, and its due time starts again.
    delayed_request_ = DelayedRequest{gen, std::chrono::steady_clock::now() + begin_delay_};
    note_(fmt::format("files request gen={} answered in {} ms", gen, begin_delay_.count()));
    return;
  }
  answer_request(gen);
}

void AgentClipFiles::answer_request(std::uint32_t gen) {
  // Ignores generations other than the current offer and a repeat of the request being answered.
  if (!offered_ || offered_->gen != gen || (outgoing_ && outgoing_->gen == gen)) return;
  std::uint64_t reserved = 0;
  if (!reserve(gen, offered_->total, reserved)) {
    send(ClipMsg::FilesCancel{gen});
    return;
  }
  // An older send is dropped only after the new reservation succeeded, so a refused request leaves
  // it running.
  if (outgoing_) drop_outgoing("replaced by a newer request");
  auto [sender, len] = filexfer::start_clip_bundle_stream(gen, offered_->plan);
  send(ClipMsg::FilesBegin{gen, static_cast<std::uint32_t>(len)});
  const auto now = std::chrono::steady_clock::now();
  auto pacer = filexfer::window_pacer(queued_, sender.window, filexfer::CLIP_FILES_CHUNK_BYTES);
  outgoing_ = Outgoing{gen, len, reserved, std::move(sender), now, now, std::move(pacer)};
  note_(fmt::format("files send gen={} len={}", gen, len));
}

void AgentClipFiles::take_begin(const ClipMsg::FilesBegin& begin) {
  // asked_gen_ 0 means no paste is waiting, so generation 0 is never taken as asked.
  const bool asked = asked_gen_ != 0 && asked_gen_ == begin.gen;
  const bool pushed = remote_ && remote_->gen == begin.gen;
  // A begin must match the paste or the viewer's latest offer. Oversized or repeated begins are
  // only logged, with no FilesCancel.
  if ((!asked && !pushed) || begin.len > protocol::CLIP_FILES_MAX_TOTAL ||
      (incoming_ && incoming_->gen == begin.gen)) {
    note_(fmt::format("files begin ignored gen={} len={}", begin.gen, begin.len));
    return;
  }
  // Checked before refuse_pushes_, so with both switches on a push is silently ignored.
  if (!asked && ignore_pushes_) {
    note_(fmt::format("files push ignored gen={} len={}", begin.gen, begin.len));
    return;
  }
  if (!asked && refuse_pushes_) {
    note_(fmt::format("files refused gen={} len={} (pushed sets refused)", begin.gen, begin.len));
    send(ClipMsg::FilesCancel{begin.gen});
    return;
  }
  std::uint64_t reserved = 0;
  // An asked set reuses the paste's reservation. A push reserves the offer's total, not begin.len.
  if (asked) {
    reserved = asked_reserved_;
    asked_gen_ = 0;
    asked_reserved_ = 0;
  } else if (!reserve(begin.gen, remote_->total, reserved)) {
    send(ClipMsg::FilesCancel{begin.gen});
    return;
  }
  if (incoming_) drop_incoming("replaced by a newer set");
  // Acknowledgements still owed for a dropped set would carry the old generation, so they go.
  pending_acks_.clear();
  Incoming in;
  in.gen = begin.gen;
  in.len = begin.len;
  in.reserved = reserved;
  std::error_code ec;
  fs::create_directories(root_ / "clipboard", ec);
  in.archive = root_ / "clipboard" / fmt::format(".incoming-{}.qvf", begin.gen);
  auto writer = clipfiles::ArchiveWriter::create(in.archive);
  if (!writer) {
    release(reserved, 0);
    note_(fmt::format("files begin gen={}: archive not made ({})", begin.gen, writer.error()));
    send(ClipMsg::FilesCancel{begin.gen});
    return;
  }
  in.writer = std::move(*writer);
  in.reorder.expected_total = filexfer::chunk_count(begin.len, protocol::CLIP_FILES_CHUNK_SIZE);
  in.reorder.max_chunk_bytes = protocol::CLIP_FILES_CHUNK_SIZE;
  note_(fmt::format("files begin gen={} len={} ({})", begin.gen, begin.len,
                    asked ? "asked" : "pushed"));
  incoming_ = std::move(in);
  // When no chunks are expected the buffer is already complete, and the set finishes without
  // waiting for a chunk.
  if (incoming_->reorder.complete()) finish_incoming();
}

void AgentClipFiles::take_chunk(ClipMsg::FilesChunk chunk) {
  if (!incoming_ || incoming_->gen != chunk.gen) return;
  Incoming& in = *incoming_;
  const auto outcome = filexfer::insert_chunk(in.reorder, chunk.index, std::move(chunk.data));
  // Out-of-range or oversized chunks get no acknowledgement, so the viewer keeps resending them.
  if (outcome == filexfer::InsertOutcome::OutOfRange ||
      outcome == filexfer::InsertOutcome::TooLong) {
    return;
  }
  // A resent chunk is acknowledged again but queued only once.
  if (std::find(pending_acks_.begin(), pending_acks_.end(), chunk.index) == pending_acks_.end()) {
    pending_acks_.push_back(chunk.index);
  }
  // Only blocks that are next in order are written, so in.hash is the hash of the bundle's bytes
  // in order.
  for (auto& block : filexfer::drain_in_order(in.reorder)) {
    if (!in.writer->write(block)) {
      const std::uint32_t gen = in.gen;
      drop_incoming("archive write failed");
      send(ClipMsg::FilesCancel{gen});
      return;
    }
    in.written += block.size();
    in.hash = protocol::fnv1a_update(in.hash, block);
  }
  send_due_acks();
}

void AgentClipFiles::send_due_acks() {
  if (!incoming_) return;
  const auto now = std::chrono::steady_clock::now();
  // Without slow-ack the loop drains every pending acknowledgement. With it, at most one goes per
  // call, then next_ack_at_ moves one interval on.
  while (!pending_acks_.empty() && (ack_every_.count() == 0 || now >= next_ack_at_)) {
    if (!incoming_->acks_told) {
      // The wall clock's time of day, to set beside the viewer's own log of the transfer.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() %
                      86'400'000;
      note_(fmt::format("files first acknowledgement gen={} at {:02}:{:02}:{:02}.{:03}",
                        incoming_->gen, ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                        ms % 1000));
      incoming_->acks_told = true;
    }
    send(ClipMsg::FilesAck{incoming_->gen, pending_acks_.front()});
    pending_acks_.pop_front();
    if (ack_every_.count() > 0) {
      next_ack_at_ = now + ack_every_;
      break;
    }
  }
  // FilesReady waits for both the last acknowledgement and the last in-order block, so under
  // slow-ack it follows the final acknowledgement.
  if (pending_acks_.empty() && incoming_->reorder.complete()) finish_incoming();
}

void AgentClipFiles::finish_incoming() {
  // incoming_ is emptied first, so busy() and coming_in() no longer report the set while it is
  // extracted.
  Incoming in = std::move(*incoming_);
  incoming_.reset();
  const bool flushed = in.writer->flush();
  in.writer.reset();
  std::error_code ec;
  const fs::path folder = root_ / agent_clip_extract_dir(in.gen);
  // The generation's folder is emptied before extracting, so old files do not mix in.
  fs::remove_all(folder, ec);
  auto items = flushed ? clipfiles::extract_clip_bundle(in.archive, folder)
                       : std::expected<platform::PathList, std::string>(
                             std::unexpected(std::string("archive write failed")));
  fs::remove(in.archive, ec);
  if (!items || items->empty()) {
    // The bytes written count as used, and the rest of the reservation goes back.
    release(in.reserved, in.written);
    note_(fmt::format("files extraction failed gen={} len={} ({})", in.gen, in.len,
                      items ? "empty" : items.error()));
    send(ClipMsg::FilesCancel{in.gen});
    return;
  }
  clipboard_.set_file_list(*items);
  note_(fmt::format("files received gen={} items={} len={} hash={:016x} into {}", in.gen,
                    items->size(), in.len, in.hash, agent_clip_extract_dir(in.gen).string()));
  send(ClipMsg::FilesReady{in.gen});
}

void AgentClipFiles::drop_incoming(const std::string& why) {
  // Requires incoming_ to hold a set, and every caller checks that first.
  Incoming in = std::move(*incoming_);
  incoming_.reset();
  pending_acks_.clear();
  in.writer.reset();
  std::error_code ec;
  fs::remove(in.archive, ec);
  release(in.reserved, std::min(in.written, in.reserved));
  note_(fmt::format("files cancelled gen={} ({}) after {} of {} bytes", in.gen, why, in.written,
                    in.len));
}

void AgentClipFiles::drop_outgoing(const std::string& why) {
  Outgoing out = std::move(*outgoing_);
  outgoing_.reset();
  // Estimates the bytes sent from the acknowledged fraction: len 110,000 with 3 of 7 chunks
  // acknowledged gives 47,142. With no chunks the whole length counts as sent.
  const std::uint64_t sent =
      out.sender.total_chunks == 0 ? out.len : out.len * out.sender.acked / out.sender.total_chunks;
  release(out.reserved, std::min(sent, out.reserved));
  note_(
      fmt::format("files cancelled gen={} ({}) after {} of {} bytes", out.gen, why, sent, out.len));
}

void AgentClipFiles::pump() {
  // The delayed answer comes first, so a send it starts gets its first chunks in this same pump.
  if (delayed_request_ && std::chrono::steady_clock::now() >= delayed_request_->due) {
    const std::uint32_t gen = delayed_request_->gen;
    delayed_request_.reset();
    answer_request(gen);
  }
  send_due_acks();
  if (!outgoing_) return;
  Outgoing& out = *outgoing_;
  if (!out.sender.complete()) {
    const auto now = std::chrono::steady_clock::now();
    // Measured from the last new acknowledgement, not from the start, so a slow send that still
    // makes progress goes on.
    if (now - out.last_progress > kStalledSend) {
      const std::uint32_t gen = out.gen;
      drop_outgoing("no acknowledgement for 15 s");
      send(ClipMsg::FilesCancel{gen});
      return;
    }
    const auto tick = static_cast<std::uint64_t>((now - out.started) / kClipFilesTick);
    for (auto& [index, data] : filexfer::paced_chunks(out.sender, out.pacer, tick)) {
      send(ClipMsg::FilesChunk{out.gen, index, std::move(data)});
    }
    // Chunks already produced in this batch have gone out before the failure cancels the send.
    if (out.sender.failure) {
      const std::uint32_t gen = out.gen;
      drop_outgoing("a file could not be read: " + *out.sender.failure);
      send(ClipMsg::FilesCancel{gen});
    }
    return;
  }
  // Reached only once every chunk is acknowledged, and FilesEnd goes out once because outgoing_ is
  // reset just after.
  send(ClipMsg::FilesEnd{out.gen});
  note_(fmt::format("files sent gen={} len={}", out.gen, out.len));
  outgoing_.reset();  // the bytes crossed: the reservation stays used
}

}  // namespace quonvel::testnet
