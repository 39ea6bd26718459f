#include "viewer/pipeline/receive_thread.h"

#include <fmt/format.h>

#include <chrono>
#include <span>
#include <utility>
#include <variant>

#include "base/diag.h"
#include "base/thread.h"
#include "protocol/app_message.h"
#include "protocol/chat_msg.h"
#include "protocol/control_msg.h"
#include "session_crypto/session_cipher.h"
#include "viewer/pipeline/senders.h"

namespace quonvel::viewer::pipeline {

namespace {

using protocol::Bytes;
using protocol::ByteView;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kVideoHeader = 10;
constexpr std::size_t kAudioHeader = 8;

class ReceiveLoop {
 public:
  explicit ReceiveLoop(ReceiveContext& ctx) : ctx_(ctx) {}

  void run() {
    create_first_decoder();
    wake_on_change();
    window_start_ = ctx_.clock->steady_now();
    // Nothing here is timed: the thread sleeps until a message comes or the session ends.
    for (;;) {
      auto got = ctx_.incoming.recv();
      if (!got) {
        // The stream ended (the session's end, or the transport ending it on a stream it could
        // not read): the window's loop learns of it now, not at its next timer.
        if (ctx_.wake_ui) ctx_.wake_ui();
        return;
      }
      ctx_.frame_received_at->set(ctx_.clock->steady_now());
      handle_frame(*got);
      caught_up_step();
      wake_on_change();
      statistics_step();
    }
  }

 private:
  void create_first_decoder() {
    auto made = ctx_.create_decoder(ctx_.width, ctx_.height, ctx_.fps, codec_);
    if (made) {
      decoder_ = std::move(*made);
      return;
    }
    // Without a decoder the session goes on: chat, files, clipboard and sound keep flowing,
    // and the next key frame tries again.
    set_decoder_error(made.error().text);
  }

  void wake_on_change() {
    if (!ctx_.wake_ui) return;
    const std::uint64_t counter =
        ctx_.view->with([](const SessionViewState& v) { return v.change_counter; });
    if (counter == woken_at_) return;
    woken_at_ = counter;
    ctx_.wake_ui();
  }

  // More messages wait in the incoming queue.
  bool messages_waiting() const {
    return ctx_.incoming.valid() && ctx_.incoming.probe().waiting_bytes() > 0;
  }

  // Once nothing more waits, the picture shown last is the newest there is: the view state
  // says so, whatever kind of message came after it.
  void caught_up_step() {
    if (!catching_up_ || messages_waiting()) return;
    catching_up_ = false;
    ctx_.view->with([](SessionViewState& v) {
      v.catching_up = false;
      ++v.change_counter;
    });
  }

  void set_decoder_error(std::string text) {
    ctx_.view->with([&](SessionViewState& v) {
      if (v.decoder_error == text) return;
      v.decoder_error = std::move(text);
      ++v.change_counter;
    });
  }

  void handle_frame(const Bytes& frame) {
    if (frame.size() <= 1) return;
    auto opened = session_crypto::open_batch(*ctx_.cipher, frame);
    if (!opened) return;
    auto message = protocol::parse_app_message(*opened);
    if (!message) return;
    const ByteView payload = message->payload;
    switch (message->kind) {
      case protocol::AppMessageKind::Video:
        parameter_set_step();
        if (payload.size() >= kVideoHeader) video(payload);
        return;
      case protocol::AppMessageKind::ParamSets:
        param_sets(payload);
        break;
      case protocol::AppMessageKind::Control:
        control(payload);
        break;
      case protocol::AppMessageKind::Chat:
        chat(payload);
        break;
      case protocol::AppMessageKind::File:
        file(payload);
        break;
      case protocol::AppMessageKind::Clip:
        if (auto clip = protocol::decode_clip_msg(payload))
          (void)ctx_.clip_tx.send(std::move(*clip));
        break;
      case protocol::AppMessageKind::Audio:
        if (payload.size() > kAudioHeader) {
          (void)ctx_.audio_tx.send(Bytes(payload.begin() + kAudioHeader, payload.end()));
        }
        break;
      case protocol::AppMessageKind::Input:
        break;
    }
    parameter_set_step();
  }

  // Writes waiting parameter sets into a decoder that has none yet.
  void parameter_set_step() {
    if (params_applied_ || !pending_params_ || !decoder_) return;
    (void)decoder_->set_input_type(ctx_.fps, std::span<const std::uint8_t>(*pending_params_));
    pending_params_.reset();
    params_applied_ = true;
  }

  void param_sets(ByteView payload) {
    Bytes bytes(payload.begin(), payload.end());
    if (!params_applied_) pending_params_ = bytes;
    recorder::offer_recorder_param_sets(*ctx_.recorder_sink, bytes);
    ctx_.param_sets->set(std::move(bytes));
  }

  void video(ByteView payload) {
    const bool key = payload[4] != 0;
    const std::uint8_t codec_byte = payload[9];
    const ByteView picture = payload.subspan(kVideoHeader);

    choose_decoder(codec_byte, key);

    const auto t0 = SteadyClock::now();
    std::optional<codec::DecodedFrame> decoded;
    std::optional<codec::DecoderError> failure;
    if (decoder_) {
      auto outcome = decode(picture);
      if (outcome) {
        decoded = std::move(*outcome);
      } else {
        failure = std::move(outcome.error());
      }
    }
    const float decode_ms =
        std::chrono::duration<float, std::milli>(SteadyClock::now() - t0).count();

    const auto arrival = ctx_.clock->steady_now();

    if (failure) {
      ctx_.keyframe_request->store(true);
      if (ctx_.wake_input) ctx_.wake_input();
      // Pictures after a lost or broken one may fail until the next key frame; a key frame
      // that fails means the stream itself cannot be shown.
      if (key) set_decoder_error(std::move(failure->text));
    } else if (decoded) {
      auto frame = codec::share_picture(std::move(*decoded), decoder_->picture_buffers());
      catching_up_ = messages_waiting();
      ctx_.view->with([&](SessionViewState& v) {
        v.catching_up = catching_up_;
        v.width = frame->width;
        v.height = frame->height;
        v.frame = std::move(frame);
        v.decode_ms = decode_ms;
        v.decoder_error.clear();
        ++v.change_counter;
        if (key) ++v.keyframe_count;
      });
    }
    // The window's loop is told before the recorder gets its copy of the access unit: the
    // copy, the slot's lock and the hand-over to the recorder's thread do not delay the picture.
    wake_on_change();
    recorder::offer_recorder_frame(*ctx_.recorder_sink, picture, arrival, key, codec_byte == 0);
    ++total_video_;
    ++window_video_;
  }

  // Renews the decoder on a codec change, or makes one at a key frame when there is none.
  void choose_decoder(std::uint8_t codec_byte, bool key) {
    codec::VideoCodec chosen = codec_;
    if (codec_byte == 0) chosen = codec::VideoCodec::H264;
    if (codec_byte == 1) chosen = codec::VideoCodec::Av1;
    if (decoder_ && chosen == decoder_->codec()) return;
    if (!decoder_ && !key) return;
    auto made = ctx_.create_decoder(ctx_.width, ctx_.height, ctx_.fps, chosen);
    if (!made) {
      // A failed renewal keeps the decoder that runs; with none, the text tells why.
      if (!decoder_) set_decoder_error(made.error().text);
      return;
    }
    const bool had_none = !decoder_;
    decoder_ = std::move(*made);
    codec_ = chosen;
    params_applied_ = false;
    if (had_none) set_decoder_error({});
  }

  // Feeds one access unit and takes at most one picture.
  std::expected<std::optional<codec::DecodedFrame>, codec::DecoderError> decode(ByteView picture) {
    for (;;) {
      auto fed = decoder_->feed(picture);
      if (!fed) return std::unexpected(std::move(fed.error()));
      if (*fed == codec::FeedStatus::Accepted) break;
      // The decoder holds a picture it wants taken first: that one is thrown away.
      auto pulled = decoder_->pull();
      if (!pulled) return std::unexpected(std::move(pulled.error()));
      if (!*pulled) return std::optional<codec::DecodedFrame>();
    }
    for (int i = 0; i < kMaxPulls; ++i) {
      auto pulled = decoder_->pull();
      if (!pulled) return std::unexpected(std::move(pulled.error()));
      if (*pulled) return std::move(*pulled);
    }
    return std::optional<codec::DecodedFrame>();
  }

  void control(ByteView payload) {
    auto msg = protocol::decode_control_msg(payload);
    if (!msg) return;
    using C = protocol::ControlMsg;
    ctx_.view->with([&](SessionViewState& v) {
      bool changed = true;
      std::visit(
          [&]<typename T>(T& m) {
            if constexpr (std::is_same_v<T, C::CursorPos>) {
              v.cursor_x = static_cast<float>(m.x) / 65535.0f;
              v.cursor_y = static_cast<float>(m.y) / 65535.0f;
              v.cursor_visible = m.visible;
              v.cursor_shape = m.shape;
            } else if constexpr (std::is_same_v<T, C::MonitorList>) {
              v.monitors = std::move(m.monitors);
              v.current_monitor = m.current;
            } else if constexpr (std::is_same_v<T, C::SessionEnd>) {
              v.session_ended = true;
            } else if constexpr (std::is_same_v<T, C::MonitorThumbnail>) {
              changed = store_thumbnail(v, m);
            } else if constexpr (std::is_same_v<T, C::PeerKind>) {
              v.peer_kind = m.kind;
            } else if constexpr (std::is_same_v<T, C::SharePaused>) {
              v.share_paused = m.paused;
              v.phone_locked = m.phone_locked;
            } else if constexpr (std::is_same_v<T, C::MobileControl>) {
              v.view_only = !m.enabled;
            } else if constexpr (std::is_same_v<T, C::CaptureSlow>) {
              v.capture_slow = m.flag != 0;
              v.capture_slow_bytes = {m.flag, m.value};
            } else {
              changed = false;
            }
          },
          msg->value);
      if (changed) ++v.change_counter;
    });
  }

  static bool store_thumbnail(SessionViewState& v, protocol::ControlMsg::MonitorThumbnail& m) {
    if (m.image.empty() || m.image.size() > kThumbnailMaxBytes) return false;
    auto& map = v.monitor_thumbnails;
    if (!map.contains(m.monitor) && map.size() >= kThumbnailMonitorsMax) return false;
    ++v.thumbnail_counter;
    map[m.monitor] = MonitorThumbnail{v.thumbnail_counter, std::move(m.image)};
    return true;
  }

  void chat(ByteView payload) {
    auto text = protocol::read_incoming_chat(payload);
    if (!text) return;
    Bytes ack = protocol::encode_chat_msg(protocol::ChatMsg{protocol::ChatMsg::Ack{text->id}});
    (void)send_app_message(*ctx_.cipher, ctx_.queue,
                           static_cast<std::uint8_t>(protocol::AppMessageKind::Chat), ack);
    ctx_.chat_inbox->with(
        [&](std::vector<std::string>& inbox) { inbox.push_back(std::move(text->text)); });
    ctx_.view->with([](SessionViewState& v) { ++v.change_counter; });
  }

  void file(ByteView payload) {
    if (auto msg = protocol::decode_file_msg(payload)) {
      (void)ctx_.file_tx.send(std::move(*msg));
    } else if (auto stand_in = protocol::unreadable_listing_stand_in(payload)) {
      // The folder asked for is told as unreadable, not left waiting for ever.
      (void)ctx_.file_tx.send(std::move(*stand_in));
    }
    // Decoded or not, the file manager repaints.
    ctx_.view->with([](SessionViewState& v) { ++v.change_counter; });
  }

  void statistics_step() {
    const auto now = ctx_.clock->steady_now();
    if (now - window_start_ < std::chrono::seconds(1)) return;
    const auto window = static_cast<std::uint32_t>(window_video_);
    ctx_.view->with([&](SessionViewState& v) { v.frames_last_second = window; });
    if (base::debug_log_enabled()) {
      base::debug_log_write(
          "quonvel_viewer_recv.txt",
          fmt::format("\r[KCP] 완성={} (직전1초 +{}fps)", total_video_, window_video_));
    }
    window_video_ = 0;
    window_start_ = now;
  }

  ReceiveContext& ctx_;
  std::unique_ptr<codec::VideoDecoder> decoder_;
  codec::VideoCodec codec_ = codec::VideoCodec::H264;
  bool params_applied_ = false;
  std::optional<Bytes> pending_params_;
  std::uint64_t woken_at_ = 0;  // the change counter the last wake-up told of
  bool catching_up_ = false;    // as published with the last picture
  std::uint64_t total_video_ = 0;
  std::uint64_t window_video_ = 0;
  SteadyClock::time_point window_start_;
};

}  // namespace

void run_receive_thread(ReceiveContext ctx) {
  // Every picture waits for this thread to wake; on a busy machine it should not also wait for
  // another thread's turn to end. The decoder's workers it starts keep the default turns.
  (void)base::ask_for_short_turns(std::chrono::microseconds(100));
  ReceiveLoop loop(ctx);
  loop.run();
  // The loop's decoder is released with it; the context's senders go with ctx.
}

}  // namespace quonvel::viewer::pipeline
