/*
 * Runs the agent's half of clipboard sharing. Texts from the viewer are stored at once. Offered
 * images are requested, and their chunks are reassembled through a reorder buffer until the image
 * is complete. Images of the agent's own are offered, then sent on request as windowed, paced,
 * acknowledged chunks that pump() releases by elapsed ticks. One generation counter, next_gen_,
 * ties each offer, request, begin, chunk and ack together, and messages naming any other
 * generation are dropped. File commands and other messages pass to AgentClipFiles only once
 * serve_files() has created it.
 */
#include "testnet/agent_clipboard.h"

#include <charconv>

#include <fmt/format.h>

#include "protocol/clip_bundle.h"
#include "testnet/log.h"

namespace quonvel::testnet {
namespace {

using protocol::ClipMsg;

// Byte cap on a received or commanded image: larger offers are only logged, never requested, and
// larger begins are refused.
constexpr std::uint64_t kImageMax = 16'777'216;
constexpr std::uint32_t kMillisecondsMax = 60'000;
// At most this many chunks are in flight; the same count sizes the queue pacer.
constexpr std::uint64_t kWindow = 128;
// Counted in kClipboardTick units, so 50 ticks of 8 ms is 400 ms before a chunk is sent again.
constexpr std::uint64_t kResendAfterTicks = 50;
constexpr std::chrono::milliseconds kClipboardTick{8};

// 64-bit FNV-1a of the bytes; logs carry this and a length in place of clipboard content.
std::uint64_t hash_of(protocol::ByteView bytes) {
  return protocol::fnv1a_update(protocol::FNV1A_OFFSET_BASIS, bytes);
}

// Reinterprets the string's bytes in place, without copying.
protocol::ByteView view_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// "WxH" with both sides 1..8192.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view s) {
  // "640x480" gives (640, 480). "640x", "0x5" and "10x10 " fail, because each side must parse
  // fully, be non-zero and be at most 8192.
  const auto x = s.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  auto a = std::from_chars(s.data(), s.data() + x, w);
  auto b = std::from_chars(s.data() + x + 1, s.data() + s.size(), h);
  if (a.ec != std::errc() || a.ptr != s.data() + x || b.ec != std::errc() ||
      b.ptr != s.data() + s.size() || w == 0 || h == 0 || w > 8192 || h > 8192) {
    return std::nullopt;
  }
  return std::pair{w, h};
}

}  // namespace

// Produces 4 bytes per pixel: R = x and G = y (both mod 256), B a mix of both with the width, and
// alpha in 128..255. For 640x480, pixel (1,2) has B = (7^6^640) & 0xFF = 129 and A = 128 + 483 %
// 128 = 227.
platform::ClipImage agent_clip_pattern(std::uint32_t width, std::uint32_t height) {
  // The product is taken in size_t so width*height*4 cannot wrap in 32 bits.
  platform::ClipImage img{width, height,
                          std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &img.rgba[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x * 7) ^ (y * 3) ^ width);
      p[3] = static_cast<std::uint8_t>(128 + (x + y + height) % 128);
    }
  }
  return img;
}

AgentClipboard::AgentClipboard(protocol::AppMessageSink& sink, std::string device_id, LogFn log)
    : sink_(sink), device_id_(std::move(device_id)), log_(std::move(log)) {
  // An empty LogFn falls back to the service's log_line.
  if (!log_) log_ = [](std::string_view line) { log_line(line); };
}

// Calling this again replaces the file handler. The current queue counter is handed over because
// pace_on() may already have run.
void AgentClipboard::serve_files(std::filesystem::path root,
                                 std::shared_ptr<protocol::RelayQuota> quota) {
  files_ = std::make_unique<AgentClipFiles>(sink_, std::move(root), std::move(quota), clipboard_,
                                            [this](std::string text) { note(std::move(text)); });
  files_->pace_on(queued_);
}

void AgentClipboard::send(ClipMsg::Body body) { protocol::send_clip_msg(sink_, {std::move(body)}); }

void AgentClipboard::note(std::string text) {
  log_(fmt::format("agent {}: clip {}", device_id_, text));
}

void AgentClipboard::handle(const ClipMsg& msg) {
  if (auto* t = std::get_if<ClipMsg::Text>(&msg.body)) {
    const std::string text(t->text.begin(), t->text.end());
    clipboard_.set_text(text);
    note(fmt::format("text received len={} hash={:016x}", text.size(), hash_of(t->text)));
  } else if (auto* o = std::get_if<ClipMsg::ImageOffer>(&msg.body)) {
    note(fmt::format("image offered gen={} len={}", o->gen, o->len));
    // An offer at or under the cap is requested by its generation.
    if (o->len <= kImageMax) send(ClipMsg::ImageRequest{o->gen});
  } else if (auto* b = std::get_if<ClipMsg::ImageBegin>(&msg.body)) {
    // The length is recomputed in 64 bits: 640x480 gives 1,228,800. It must equal the announced
    // len and be non-zero and within the cap.
    const std::uint64_t len = std::uint64_t{b->width} * b->height * 4;
    if (len != b->len || len == 0 || len > kImageMax) {
      note(fmt::format("image begin refused gen={} {}x{} len={}", b->gen, b->width, b->height,
                       b->len));
      return;
    }
    // A new begin replaces any image still arriving, discarding its pixels.
    Incoming in{b->gen, b->width, b->height, {}, {}};
    in.pixels.reserve(len);
    in.reorder.expected_total = filexfer::chunk_count(len, protocol::IMAGE_CHUNK_SIZE);
    in.reorder.max_chunk_bytes = protocol::IMAGE_CHUNK_SIZE;
    incoming_ = std::move(in);
  } else if (auto* c = std::get_if<ClipMsg::ImageChunk>(&msg.body)) {
    take_chunk(*c);
  } else if (auto* r = std::get_if<ClipMsg::ImageRequest>(&msg.body)) {
    // Only a request for the current offer is answered; a newer offer makes older generations'
    // requests go unanswered.
    if (offered_ && offered_->first == r->gen) start_image_send(r->gen);
  } else if (auto* a = std::get_if<ClipMsg::ImageAck>(&msg.body)) {
    if (outgoing_ && outgoing_->gen == a->gen) filexfer::ack_chunk(outgoing_->sender, a->index);
  } else if (files_) {
    files_->handle(msg);
  }
  // Runs after every accepted message, so an ack can release further chunks at once.
  pump();
}

void AgentClipboard::take_chunk(const ClipMsg::ImageChunk& chunk) {
  // Chunks arriving with no image open, or for another generation, are dropped unacknowledged.
  if (!incoming_ || incoming_->gen != chunk.gen) return;
  const auto outcome = filexfer::insert_chunk(incoming_->reorder, chunk.index, chunk.data);
  if (outcome == filexfer::InsertOutcome::OutOfRange ||
      outcome == filexfer::InsertOutcome::TooLong) {
    return;
  }
  // Any outcome other than out-of-range or too-long is acknowledged, before the data is drained.
  send(ClipMsg::ImageAck{chunk.gen, chunk.index});
  // Only blocks contiguous from the start come out, so the pixels grow strictly in index order.
  for (auto& block : filexfer::drain_in_order(incoming_->reorder)) {
    incoming_->pixels.insert(incoming_->pixels.end(), block.begin(), block.end());
  }
  if (!incoming_->reorder.complete()) return;
  // incoming_ is cleared before storing, so busy() turns false even if set_image fails.
  Incoming in = std::move(*incoming_);
  incoming_.reset();
  platform::ClipImage image{in.width, in.height, std::move(in.pixels)};
  const bool ok = clipboard_.set_image(image);
  note(fmt::format("image received gen={} {}x{} len={} hash={:016x} stored={}", in.gen, image.width,
                   image.height, image.rgba.size(), hash_of(image.rgba), ok));
}

// Returns true for every recognised command, refused ones included, and false for ordinary chat.
// File commands are recognised only while files_ exists.
bool AgentClipboard::command(std::string_view chat_text) {
  constexpr std::string_view kText = "!clip text ";
  constexpr std::string_view kImage = "!clip image ";
  if (chat_text.starts_with(kText)) {
    const std::string_view text = chat_text.substr(kText.size());
    clipboard_.set_text(text);
    send(ClipMsg::Text{protocol::Bytes(text.begin(), text.end())});
    note(fmt::format("text sent len={} hash={:016x}", text.size(), hash_of(view_of(text))));
    return true;
  }
  if (chat_text.starts_with(kImage)) {
    auto size = parse_size(chat_text.substr(kImage.size()));
    // The product is checked in 64 bits: 2048x2048x4 = 16,777,216 passes exactly, while 8192x8192
    // is refused.
    if (!size || std::uint64_t{size->first} * size->second * 4 > kImageMax) {
      note("image command refused (WxH, at most 16 MiB of pixels)");
      return true;
    }
    offer_image(agent_clip_pattern(size->first, size->second));
    return true;
  }
  constexpr std::string_view kFiles = "!clip files ";
  if (files_ && chat_text.starts_with(kFiles)) {
    // File sets draw from the same generation counter as images.
    files_->offer(chat_text.substr(kFiles.size()), ++next_gen_);
    return true;
  }
  if (files_ && chat_text == "!clip paste") {
    files_->paste();
    return true;
  }
  if (files_ && chat_text == "!clip cancel") {
    files_->cancel();
    return true;
  }
  constexpr std::string_view kBeginDelay = "!clip files-begin-delay ";
  if (files_ && chat_text.starts_with(kBeginDelay)) {
    const std::string_view value = chat_text.substr(kBeginDelay.size());
    std::uint32_t ms = 0;
    // The whole remainder must be decimal digits, so "5ms" or an empty value is refused.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc() || end != value.data() + value.size() || ms > kMillisecondsMax) {
      note("files-begin-delay refused (milliseconds, at most 60000)");
      return true;
    }
    files_->delay_begin(std::chrono::milliseconds(ms));
    note(fmt::format("files-begin-delay {} ms", ms));
    return true;
  }
  if (files_ && (chat_text == "!clip refuse-push on" || chat_text == "!clip refuse-push off")) {
    // Only the two exact strings get here, so the suffix decides.
    const bool on = chat_text.ends_with("on");
    files_->refuse_pushes(on);
    note(fmt::format("refuse-push {}", on ? "on" : "off"));
    return true;
  }
  constexpr std::string_view kSlowAck = "!clip slow-ack ";
  if (files_ && chat_text.starts_with(kSlowAck)) {
    const std::string_view value = chat_text.substr(kSlowAck.size());
    std::uint32_t ms = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc() || end != value.data() + value.size() || ms > kMillisecondsMax) {
      note("slow-ack refused (milliseconds, at most 60000)");
      return true;
    }
    files_->ack_every(std::chrono::milliseconds(ms));
    note(fmt::format("slow-ack {} ms", ms));
    return true;
  }
  if (files_ && (chat_text == "!clip ignore-push on" || chat_text == "!clip ignore-push off")) {
    const bool on = chat_text.ends_with("on");
    files_->ignore_pushes(on);
    note(fmt::format("ignore-push {}", on ? "on" : "off"));
    return true;
  }
  return false;
}

void AgentClipboard::offer_image(platform::ClipImage image) {
  // The image is offered even if storing it locally fails.
  clipboard_.set_image(image);
  const std::uint32_t gen = ++next_gen_;
  // Fits 32 bits because command() only passes images within kImageMax.
  const auto len = static_cast<std::uint32_t>(image.rgba.size());
  note(fmt::format("image offer gen={} {}x{} len={} hash={:016x}", gen, image.width, image.height,
                   len, hash_of(image.rgba)));
  // Replaces the previous offer, so only the newest generation can be requested.
  offered_.emplace(gen, std::move(image));
  send(ClipMsg::ImageOffer{gen, len});
}

void AgentClipboard::start_image_send(std::uint32_t gen) {
  // Precondition: offered_ holds gen, as checked by handle().
  const platform::ClipImage& image = offered_->second;
  const auto len = static_cast<std::uint32_t>(image.rgba.size());
  send(ClipMsg::ImageBegin{gen, image.width, image.height, len});
  std::vector<filexfer::Chunk> chunks;
  // Fixed-size slices indexed from 0; only the last may be shorter.
  for (std::size_t off = 0, i = 0; off < image.rgba.size();
       off += protocol::IMAGE_CHUNK_SIZE, ++i) {
    const std::size_t end =
        std::min<std::size_t>(off + protocol::IMAGE_CHUNK_SIZE, image.rgba.size());
    chunks.emplace_back(static_cast<std::uint32_t>(i),
                        filexfer::Bytes(image.rgba.begin() + static_cast<std::ptrdiff_t>(off),
                                        image.rgba.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  Outgoing out;
  out.gen = gen;
  out.sender =
      filexfer::new_reliable_sender(gen, nullptr, static_cast<std::uint32_t>(chunks.size()));
  out.sender.preloaded.assign(std::make_move_iterator(chunks.rbegin()),
                              std::make_move_iterator(chunks.rend()));
  out.sender.window = kWindow;
  out.sender.resend_after = kResendAfterTicks;
  // Pacing follows the session's queued bytes; with no counter set, sends are not paced.
  out.pacer = filexfer::window_pacer(queued_, kWindow, protocol::IMAGE_CHUNK_SIZE);
  // Ticks are counted from this moment.
  out.started = std::chrono::steady_clock::now();
  outgoing_ = std::move(out);
  note(fmt::format("image send gen={} len={}", gen, len));
}

void AgentClipboard::pump() {
  // The file handler is pumped first, whether or not an image is outgoing.
  if (files_) files_->pump();
  if (!outgoing_) return;
  Outgoing& out = *outgoing_;
  // Until every chunk is acked, only chunks due at the current tick are sent; 400 ms after start
  // the tick is 50.
  if (out.sender.acked < out.sender.total_chunks) {
    const auto tick = static_cast<std::uint64_t>((std::chrono::steady_clock::now() - out.started) /
                                                 kClipboardTick);
    for (auto& [index, data] : filexfer::paced_chunks(out.sender, out.pacer, tick)) {
      send(ClipMsg::ImageChunk{out.gen, index, std::move(data)});
    }
    return;
  }
  // ImageEnd goes out once, after the final ack. Resetting outgoing_ then lets busy() drop.
  send(ClipMsg::ImageEnd{out.gen});
  note(fmt::format("image sent gen={}", out.gen));
  outgoing_.reset();
}

}  // namespace quonvel::testnet
