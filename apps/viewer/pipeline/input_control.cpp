#include "viewer/pipeline/input_control.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "protocol/app_message.h"
#include "protocol/control_msg.h"
#include "transport/kcp_trace.h"
#include "viewer/pipeline/senders.h"

namespace quonvel::viewer::pipeline {

namespace {

using protocol::ControlMsg;
using protocol::InputEvent;
using protocol::InputEventTag;

constexpr auto kInputKind = static_cast<std::uint8_t>(protocol::AppMessageKind::Input);
constexpr auto kControlKind = static_cast<std::uint8_t>(protocol::AppMessageKind::Control);

class InputControlLoop {
 public:
  explicit InputControlLoop(InputControlContext& ctx) : ctx_(ctx) {}

  void run() {
    av1_decoders_ = ctx_.count_av1_decoders ? ctx_.count_av1_decoders() : 0;
    av1_announced_ = av1_decoders_ > 0 && !ctx_.cells.av1_off->load();
    announce();
    keepalive_at_ = ctx_.clock->steady_now();

    for (;;) {
      const auto now = ctx_.clock->steady_now();
      const auto due = keepalive_at_ + kKeepAliveAfter;
      auto got = ctx_.input.recv_timeout(
          std::max<std::chrono::nanoseconds>(due - now, std::chrono::nanoseconds::zero()),
          *ctx_.clock);
      // The cells are read before the event taken, as they were stored before it was sent; a
      // session's end found there hands that event on first (end_session): the exit's releases
      // were sent before the end was asked for.
      if (got) taken_ = *got.value;
      poll_cells();
      if (taken_) handle(*std::exchange(taken_, std::nullopt));
      if (got.status == base::RecvStatus::Disconnected) return;
      if (!got) {
        keep_alive();
        continue;
      }
      // A request stored while this batch was read has its wake-up inside the batch, taken
      // after the poll above: without a second look it would wait for the next keep-alive (the
      // session's end, stored right after the exit's modifier releases, missed the exit's wait
      // for it that way).
      bool woken = false;
      const auto flush_marks = ctx_.cells.input_flush;
      std::uint64_t mark = 0;
      do {
        // The marks taken so far were taken after their events were sent: emptying the channel
        // below hands every one of those events on. A mark taken while it empties may have its
        // wake-up emptied with it, so the marks are looked at again until none came meanwhile
        // (else that mark would wait for the next keep-alive).
        mark = flush_marks ? flush_marks->marked() : 0;
        while (auto more = ctx_.input.try_recv()) {
          woken |= static_cast<InputEventTag>(more.value->tag) == InputEventTag::Wake;
          handle(*more.value);
        }
        flush();
        if (flush_marks) flush_marks->passed(mark);
      } while (flush_marks && flush_marks->marked() != mark);
      if (woken) poll_cells();
    }
  }

 private:
  void send_control(const ControlMsg& msg) {
    (void)send_app_message(*ctx_.cipher, ctx_.queue, kControlKind,
                           protocol::encode_control_msg(msg));
  }
  void send_input(const InputEvent& e) {
    if (ended_) return;
    if (const auto tag = static_cast<InputEventTag>(e.tag);
        tag == InputEventTag::KeyDown || tag == InputEventTag::KeyUp) {
      // Not which key: the trace must not record what the operator types.
      transport::kcp_trace("key {} to the stream", tag == InputEventTag::KeyDown ? "down" : "up");
    }
    (void)send_app_message(*ctx_.cipher, ctx_.queue, kInputKind, protocol::encode_input_event(e));
  }

  // The session's end goes after every input handed over before it was asked for (the exit's
  // releases), and nothing of the session's input follows it.
  void end_session() {
    if (ended_) return;
    const auto flush_marks = ctx_.cells.input_flush;
    const std::uint64_t mark = flush_marks ? flush_marks->marked() : 0;
    if (taken_) handle(*std::exchange(taken_, std::nullopt));
    while (auto more = ctx_.input.try_recv()) handle(*more.value);
    flush();
    send_control(ControlMsg::SessionEnd{});
    ended_ = true;
    if (flush_marks) flush_marks->passed(mark);
  }

  void announce() {
    send_control(ControlMsg::Hello{ctx_.hello_value, ctx_.hello_name, ctx_.hello_detail});
    send_control(ControlMsg::Av1Support{av1_announced_});
  }

  void keep_alive() {
    const auto now = ctx_.clock->steady_now();
    if (now - keepalive_at_ < kKeepAliveAfter) return;
    keepalive_at_ = now;
    (void)send_app_message(*ctx_.cipher, ctx_.queue, kControlKind, {});
    if (keepalives_ < kRepeatedAnnouncements) {
      announce();
      ++keepalives_;
    }
  }

  // One poll of every request cell, in a fixed order; each taken value is sent once.
  void poll_cells() {
    RequestCells& c = ctx_.cells;
    if (c.keyframe_request->exchange(false)) send_control(ControlMsg::RequestKeyframe{});
    if (av1_decoders_ > 0) {
      const bool supported = !c.av1_off->load();
      if (supported != av1_announced_) {
        av1_announced_ = supported;
        send_control(ControlMsg::Av1Support{supported});
      }
    }
    if (auto bps = c.bitrate_request->exchange(0); bps != 0) {
      send_control(ControlMsg::SetBitrate{bps});
    }
    if (auto fps = c.fps_request->exchange(0); fps != 0) {
      send_control(ControlMsg::SetFps{static_cast<std::uint16_t>(fps & 0xFFFF)});
    }
    if (c.sas_request->exchange(false)) send_control(ControlMsg::SendSas{});
    if (c.end_request->exchange(false)) end_session();
    if (auto monitor = c.monitor_request->exchange(-1); monitor >= 0) {
      send_control(ControlMsg::SelectMonitor{static_cast<std::uint8_t>(monitor & 0xFF)});
    }
    if (auto width = c.thumbnail_request->exchange(0); width != 0) {
      send_control(ControlMsg::RequestThumbnails{static_cast<std::uint16_t>(width & 0xFFFF)});
    }
    if (auto audio = c.audio_request->exchange(-1); audio >= 0) {
      send_control(ControlMsg::SetAudio{audio == 1});
    }
    if (auto gaming = c.gaming_request->exchange(-1); gaming >= 0) {
      send_control(ControlMsg::SetGamingMode{gaming == 1});
    }
    auto curtain = c.curtain_request->with([](CurtainRequest& r) {
      std::optional<ControlMsg::SetCurtain> msg;
      if (r.notice) {
        msg = ControlMsg::SetCurtain{r.enabled != 0, std::move(*r.notice)};
        r.notice.reset();
      }
      return msg;
    });
    if (curtain) send_control(*curtain);
  }

  void handle(const InputEvent& e) {
    switch (static_cast<InputEventTag>(e.tag)) {
      case InputEventTag::Wake:
        return;
      case InputEventTag::MouseMove:
        pending_move_ = e;
        return;
      case InputEventTag::RelativeMove: {
        auto [dx, dy] = pending_relative_.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
        pending_relative_ = std::pair<std::uint32_t, std::uint32_t>{dx + e.a, dy + e.b};
        return;
      }
      default:
        flush();
        send_input(e);
        return;
    }
  }

  // Sends the merged moves: relative movement first, then the absolute position.
  void flush() {
    if (pending_relative_ && (pending_relative_->first != 0 || pending_relative_->second != 0)) {
      send_input(InputEvent::relative_move(static_cast<std::int32_t>(pending_relative_->first),
                                           static_cast<std::int32_t>(pending_relative_->second)));
    }
    if (pending_move_) send_input(*pending_move_);
    pending_relative_.reset();
    pending_move_.reset();
  }

  InputControlContext& ctx_;
  bool ended_ = false;  // the session's end went out
  // The event taken from the channel and not yet handed on while the cells are read.
  std::optional<InputEvent> taken_;
  int av1_decoders_ = 0;
  bool av1_announced_ = false;
  std::chrono::steady_clock::time_point keepalive_at_;
  std::uint32_t keepalives_ = 0;
  std::optional<InputEvent> pending_move_;
  // Summed with 32-bit wrap-around.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_relative_;
};

}  // namespace

bool InputFlush::wait(std::uint64_t mark, SteadyTime until) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, until, [&] { return passed_ >= mark; });
}

void InputFlush::passed(std::uint64_t mark) {
  {
    std::lock_guard lock(mutex_);
    if (mark <= passed_) return;
    passed_ = mark;
  }
  changed_.notify_all();
}

void run_input_control_thread(InputControlContext ctx) {
  InputControlLoop loop(ctx);
  loop.run();
}

}  // namespace quonvel::viewer::pipeline
