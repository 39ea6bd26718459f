#include "testnet/agent.h"

#include <algorithm>

#include "protocol/app_message.h"
#include "protocol/chat_msg.h"
#include "protocol/clip_msg.h"
#include "protocol/control_msg.h"
#include "protocol/file_msg.h"
#include "protocol/relay_quota.h"
#include "session_crypto/session_cipher.h"
#include "testnet/agent_clipboard.h"
#include "testnet/agent_hostile.h"
#include "testnet/agent_log.h"
#include "testnet/agent_support.h"
#include "testnet/agent_video_commands.h"
#include "testnet/log.h"
#include "testnet/media.h"
#include "testnet/stranger.h"
#include "transport/kcp_trace.h"
#include "transport/session_sink.h"

namespace quonvel::testnet {

using namespace std::chrono_literals;
using protocol::AppMessageKind;
using protocol::ChatMsg;
using protocol::ControlMsg;
using Clock = std::chrono::steady_clock;

namespace {

// Requests are clamped to what the encoder is set up for.
constexpr std::uint32_t kMinBitrate = 100'000;
constexpr std::uint32_t kMaxBitrate = 50'000'000;
constexpr int kMaxFps = 60;

// A moment on the machine's steady clock, which a test on the same machine shares: the prepared
// pictures' and the inputs' moments tell how far behind the viewer is.
std::int64_t steady_us(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// One running session of one agent, driven by the agent's thread.
class AgentSession {
 public:
  AgentSession(transport::KcpSession kcp, std::string device_id, std::uint64_t seed,
               AgentStats& stats, const AgentFileSettings& files, AgentScreenConfig screen,
               std::uint8_t peer_kind, ShapedLink* link, std::optional<transport::Endpoint> relay,
               std::optional<std::shared_future<std::shared_ptr<const PreparedVideo>>> prepared)
      : prepared_(std::move(prepared)),
        kcp_(std::move(kcp)),
        link_(link),
        relay_(relay),
        sink_(kcp_.outbound, kcp_.cipher),
        device_id_(std::move(device_id)),
        seed_(seed),
        stats_(stats),
        clipboard_(sink_, device_id_),
        screen_(std::move(screen), device_id_, [this](const ControlMsg& m) { send_control(m); }),
        peer_kind_(peer_kind) {
    clipboard_.pace_on(kcp_.outbound.queued);
    if (!files.root.empty()) {
      // On the relay the agent keeps its own transfer budget, like the viewer: one for the
      // file service and the clipboard's file sets.
      auto quota = std::make_shared<protocol::RelayQuota>(kcp_.relayed);
      clipboard_.serve_files(files.root, quota);
      try {
        files_ = std::make_unique<AgentFileService>(files, sink_, quota, device_id_);
        files_->pace_on(kcp_.outbound.queued);
        files_->pace_on_link(kcp_.outbound.pace);
      } catch (const std::exception& e) {
        log("agent {}: files: {}", device_id_, e.what());
      }
    }
  }

  // `agent_ends` is called once when the agent itself ends the session, before its SessionEnd
  // goes out: the gateway then refuses a resume however soon the viewer asks for one.
  void run(const std::function<bool()>& stopping, std::chrono::milliseconds silence_limit,
           std::function<void()> agent_ends);
  const SessionOutcome& outcome() const { return outcome_; }

 private:
  void send_control(const ControlMsg& msg) {
    auto bytes = protocol::encode_control_msg(msg);
    sink_.send(AppMessageKind::Control, bytes);
    ++traffic_.control_sent;
  }
  void send_chat(const ChatMsg& msg) {
    auto bytes = protocol::encode_chat_msg(msg);
    sink_.send(AppMessageKind::Chat, bytes);
    ++traffic_.chat_sent;
  }
  // What a hostile command sends by `now` (agent_hostile.h).
  void step_hostile(Clock::time_point now);
  void handle(const std::vector<std::uint8_t>& frame);
  // A command of the customer's: a chat line of the viewer, or "say" from standard input.
  // False when the text is none.
  bool command(const std::string& text);
  void send_picture();
  // The prepared loop's next picture when it is made and fits the shown picture; false otherwise.
  bool send_prepared_picture();
  void session_command(const SessionCommand& command);
  // "!testnet stranger-relay MS" on the relay path: third sockets forge the relay's datagrams.
  void start_stranger(std::string_view text);
  // Logs what a stranger that is done sent and heard, and lets it go.
  void end_stranger(bool now);
  // The agent itself ends the session (its goodbye, if any, is still to be sent).
  void end_by_agent();

  std::optional<std::shared_future<std::shared_ptr<const PreparedVideo>>> prepared_;
  int prepared_position_ = 0;
  bool prepared_sent_ = false;  // a prepared picture went out
  transport::KcpSession kcp_;
  ShapedLink* link_;  // the viewer's shaped link on the direct path; null without one
  std::optional<transport::Endpoint> relay_;  // the service's relay
  transport::SealingSink sink_;
  std::string device_id_;
  std::uint64_t seed_;
  AgentStats& stats_;
  AgentClipboard clipboard_;
  AgentScreen screen_;
  std::uint8_t peer_kind_ = 0;
  SessionOutcome outcome_;
  std::unique_ptr<VideoSource> video_;
  std::unique_ptr<ToneSource> tone_;
  std::unique_ptr<AgentFileService> files_;
  bool want_key_ = true;
  bool broken_video_ = false;  // "!testnet video broken"
  bool ended_ = false;
  AgentTraffic traffic_;
  AgentEndReason end_reason_ = AgentEndReason::Stopped;
  std::optional<VideoSettings> pending_settings_;
  std::uint32_t video_number_ = 0;
  std::uint32_t audio_number_ = 0;
  std::uint32_t chat_id_ = 1;
  HostileFeed hostile_;
  // The ids of the last chat flood's texts, first and last (0: none).
  std::uint32_t flood_from_ = 0, flood_to_ = 0;
  LaterChats later_chats_;  // "!testnet chat-later": the customer's lines still to be written
  std::unique_ptr<StrangerRelay> stranger_;  // "!testnet stranger-relay": forging meanwhile
  Clock::time_point started_ = Clock::now();
  std::function<void()> agent_ends_;
};

void AgentSession::send_picture() {
  if (pending_settings_) {
    if (auto r = video_->reconfigure(*pending_settings_); !r) {
      log("agent {}: encoder settings refused: {}", device_id_, r.error());
      (void)video_->reconfigure(VideoSettings{});
    }
    pending_settings_.reset();
    want_key_ = true;
  }
  if (send_prepared_picture()) return;
  if (auto r = video_->set_still(screen_.still()); !r) {
    log("agent {}: encoder for the still picture refused: {}", device_id_, r.error());
    return;
  }
  auto picture = video_->next(want_key_);
  if (!picture) {
    log("agent {}: {}", device_id_, picture.error());
    return;
  }
  if (picture->key) {
    auto sets = extract_parameter_sets(picture->data);
    if (!sets.empty()) sink_.send(AppMessageKind::ParamSets, sets);
    ++stats_.key_frames;
  }
  want_key_ = false;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  auto payload =
      video_payload(video_number_++, picture->key, static_cast<std::uint32_t>(ms.count()),
                    broken_video_ ? refused_picture(picture->data.size()) : picture->data);
  sink_.send(AppMessageKind::Video, payload);
  ++stats_.video;
  ++traffic_.video_sent;
  screen_.picture_sent(*video_);
}

bool AgentSession::send_prepared_picture() {
  if (!prepared_ || prepared_->wait_for(0s) != std::future_status::ready) return false;
  const std::shared_ptr<const PreparedVideo>& loop = prepared_->get();
  if (!loop || !loop->fits(video_->settings())) return false;
  if (want_key_) prepared_position_ = loop->key_at_or_after(prepared_position_);
  const int position = prepared_position_;
  const EncodedPicture& picture = loop->pictures[static_cast<std::size_t>(position)];
  prepared_position_ = (position + 1) % loop->spec.count;
  if (picture.key) {
    auto sets = extract_parameter_sets(picture.data);
    if (!sets.empty()) sink_.send(AppMessageKind::ParamSets, sets);
    ++stats_.key_frames;
  }
  want_key_ = false;
  const auto now = Clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_);
  sink_.send(AppMessageKind::Video,
             video_payload(video_number_++, picture.key, static_cast<std::uint32_t>(ms.count()),
                           picture.data));
  ++stats_.video;
  ++traffic_.video_sent;
  prepared_sent_ = true;
  log("agent {}: prepared picture {} sent at {} us", device_id_, position, steady_us(now));
  return true;
}

void AgentSession::step_hostile(Clock::time_point now) {
  const HostileFeed::Out out{
      .chat =
          [this](std::string text) {
            if (hostile_.busy()) {
              if (flood_to_ == 0 || flood_to_ + 1 != chat_id_) flood_from_ = chat_id_;
              flood_to_ = chat_id_;
            }
            send_chat(ChatMsg::Text{chat_id_++, std::move(text)});
          },
      .thumbnail =
          [this](std::uint8_t monitor, int w, int h, std::vector<std::uint8_t> png) {
            send_control(ControlMsg::MonitorThumbnail{monitor, static_cast<std::uint16_t>(w),
                                                      static_cast<std::uint16_t>(h),
                                                      std::move(png)});
          },
      .oversize =
          [this] {
            // Past queue_datagram's check, as a PC that does not keep the limit would send it.
            std::vector<std::uint8_t> message(transport::KCP_MESSAGE_MAX + 1, 0x5a);
            kcp_.outbound.queued->fetch_add(message.size());
            (void)kcp_.outbound.sender.send(std::move(message));
            if (kcp_.outbound.wakeup) kcp_.outbound.wakeup->signal();
          },
  };
  for (const std::string& line : hostile_.step(now, out)) log("agent {}: {}", device_id_, line);
}

void AgentSession::end_by_agent() {
  outcome_.ended_by_agent = true;
  if (agent_ends_) std::exchange(agent_ends_, nullptr)();
}

void AgentSession::session_command(const SessionCommand& command) {
  if (command.kind == SessionCommand::Kind::End) {
    log("agent {}: ending the session", device_id_);
    end_by_agent();
    send_control(ControlMsg::SessionEnd{});
    ended_ = true;
  } else if (command.kind == SessionCommand::Kind::Outage) {
    if (link_ == nullptr) {
      log("agent {}: no shaped link to cut (direct path with --shape-kbit only)", device_id_);
      return;
    }
    using Ways = SessionCommand::Ways;
    link_->cut_for(command.after, command.ways == Ways::ToPc       ? ShapedLink::Ways::TowardB
                                  : command.ways == Ways::ToViewer ? ShapedLink::Ways::TowardA
                                                                   : ShapedLink::Ways::Both);
    log("agent {}: the viewer's link is cut for {} ms ({})", device_id_, command.after.count(),
        command.ways == Ways::ToPc       ? "towards the PC only"
        : command.ways == Ways::ToViewer ? "towards the viewer only"
                                         : "both ways");
    if (auto in = clipboard_.files_coming_in()) {
      log("agent {}: {} of {} bytes of the viewer's file set in at the cut", device_id_, in->first,
          in->second);
    }
  } else {
    log("agent {}: dropping out for {} ms", device_id_, command.after.count());
    outcome_.dropped = command.after;
  }
}

void AgentSession::start_stranger(std::string_view text) {
  const auto length = parse_stranger_relay(text);
  if (!length || !kcp_.relayed || stranger_) {
    log("agent {}: stranger-relay refused ({})", device_id_,
        !length         ? "milliseconds, 1 to 60000"
        : !kcp_.relayed ? "the session is not relayed"
                        : "one already forges");
    return;
  }
  const transport::IpAddress relay_host =
      relay_ ? relay_->address() : kcp_.addrs.own_public.address();
  auto stranger = StrangerRelay::start(transport::relay_id_from_slice(std::string_view(kcp_.key)),
                                       transport::KcpSettings{}.conv, kcp_.addrs.peer_public,
                                       relay_host, *length);
  if (!stranger) {
    log("agent {}: stranger-relay refused ({})", device_id_, stranger.error().message());
    return;
  }
  stranger_ = std::move(*stranger);
  log("agent {}: strangers at {} forge relay datagrams to the viewer at {} for {} ms", device_id_,
      stranger_->describe(), transport::format_endpoint(kcp_.addrs.peer_public), length->count());
}

void AgentSession::end_stranger(bool now) {
  if (!stranger_ || (!now && !stranger_->done())) return;
  const std::uint64_t sent = stranger_->sent();
  const std::uint64_t heard = stranger_->heard();
  stranger_.reset();
  log("agent {}: the strangers sent {} forged relay datagrams; the viewer sent them {}", device_id_,
      sent, heard);
}

bool AgentSession::command(const std::string& text) {
  if (handle_size_command(text, pending_settings_, video_->settings(), device_id_)) return true;
  if (auto broken = parse_broken_video_command(text)) {
    broken_video_ = *broken;
    want_key_ = true;
    log("agent {}: video {}", device_id_, *broken ? "broken" : "normal");
    return true;
  }
  if (auto session = parse_session_command(text)) {
    session_command(*session);
    return true;
  }
  std::string refused;
  if (auto hostile = parse_hostile_command(text, refused)) {
    hostile_.start(*hostile);
    return true;
  }
  if (!refused.empty()) {
    log("agent {}: {}", device_id_, refused);
    return true;
  }
  if (text.starts_with(kStrangerRelayCommand)) {
    start_stranger(text);
    return true;
  }
  if (text.starts_with(kLaterChatCommand)) {
    if (auto line = parse_later_chat(text)) {
      later_chats_.add(*line, Clock::now());
      log("agent {}: a chat line in {} ms", device_id_, line->after.count());
    } else {
      log("agent {}: chat-later refused (milliseconds, at most 600000, then a text)", device_id_);
    }
    return true;
  }
  return clipboard_.command(text) || screen_.command(text) || (files_ && files_->command(text));
}

void AgentSession::handle(const std::vector<std::uint8_t>& frame) {
  auto opened = session_crypto::open_batch(*kcp_.cipher, frame);
  if (!opened) return;
  auto msg = protocol::parse_app_message(*opened);
  if (!msg) return;
  switch (msg->kind) {
    case AppMessageKind::Control: {
      auto c = protocol::decode_control_msg(msg->payload);
      if (!c) return;  // the keep-alive, or nothing we can read
      log_video_request(*c, device_id_);
      ++traffic_.control_received;
      log("agent {}: {}", device_id_, describe_control(*c));
      transport::kcp_trace("agent {}: {}", device_id_, describe_control(*c));
      if (screen_.control(*c)) {
        if (screen_.take_switch()) {
          pending_settings_ = screen_.shown_video(pending_settings_.value_or(video_->settings()));
        }
      } else if (c->get_if<ControlMsg::RequestKeyframe>()) {
        want_key_ = true;
      } else if (auto* b = c->get_if<ControlMsg::SetBitrate>()) {
        VideoSettings s = pending_settings_.value_or(video_->settings());
        s.bitrate = std::clamp(b->bps, kMinBitrate, kMaxBitrate);
        pending_settings_ = s;
        log("agent {}: bitrate {} bps", device_id_, s.bitrate);
      } else if (auto* f = c->get_if<ControlMsg::SetFps>()) {
        VideoSettings s = pending_settings_.value_or(video_->settings());
        s.fps = std::clamp<int>(f->fps, 1, kMaxFps);
        pending_settings_ = s;
        log("agent {}: {} pictures per second", device_id_, s.fps);
      } else if (c->get_if<ControlMsg::SessionEnd>()) {
        ended_ = true;
        end_reason_ = AgentEndReason::ViewerSessionEnd;
      } else if (auto* h = c->get_if<ControlMsg::Hello>()) {
        log("agent {}: viewer says hello ({})", device_id_, h->name);
      }
      return;
    }
    case AppMessageKind::Chat: {
      auto chat = protocol::decode_chat_msg(msg->payload);
      if (!chat) return;
      ++traffic_.chat_received;
      auto* t = std::get_if<ChatMsg::Text>(&chat->value);
      if (t == nullptr) {
        // The viewer acknowledges a line once it has taken it in: tests read that it arrived.
        if (auto* ack = std::get_if<ChatMsg::Ack>(&chat->value)) {
          if (flood_from_ == 0 || ack->id < flood_from_ || ack->id > flood_to_) {
            log("agent {}: the viewer took chat line {}", device_id_, ack->id);
          } else if (ack->id == flood_to_ && !hostile_.busy()) {
            // A flood's lines are told at once: a log line for each of tens of thousands would
            // slow this loop, and with it what the viewer sends behind them (its keys).
            log("agent {}: the viewer took chat lines {} to {}", device_id_, flood_from_,
                flood_to_);
          }
        }
        return;
      }
      ++stats_.chats;
      log("agent {}: chat line from the viewer: {}", device_id_, t->text);
      send_chat(ChatMsg::Ack{t->id});
      if (!command(t->text)) send_chat(ChatMsg::Text{chat_id_++, "받았습니다: " + t->text});
      return;
    }
    case AppMessageKind::Clip:
      ++traffic_.clip_received;
      if (auto clip = protocol::decode_clip_msg(msg->payload)) clipboard_.handle(*clip);
      return;
    case AppMessageKind::Input:
      ++stats_.inputs;
      ++traffic_.input_received;
      if (auto input = protocol::decode_input_msg(msg->payload)) {
        log("agent {}: {}", device_id_, describe_input(*input));
        if (prepared_sent_) {
          // Beside the prepared pictures' moments: how long the viewer took to send it.
          log("agent {}: {} came at {} us", device_id_, describe_input(*input),
              steady_us(Clock::now()));
        }
        transport::kcp_trace("agent {}: {}", device_id_, describe_input(*input));
      }
      screen_.input(msg->payload);
      return;
    case AppMessageKind::File: {
      ++traffic_.file_received;
      auto file = protocol::decode_file_msg(msg->payload);
      if (file && files_) files_->handle(*file);
      return;
    }
    default:
      return;
  }
}

void AgentSession::run(const std::function<bool()>& stopping, std::chrono::milliseconds silence,
                       std::function<void()> agent_ends) {
  agent_ends_ = std::move(agent_ends);
  VideoSettings first;
  // A prepared loop is sent at the rate it was made for, unless the viewer asks for another.
  if (prepared_) first.fps = kMaxFps;
  auto v = VideoSource::open(screen_.shown_video(first), seed_);
  auto t = ToneSource::open(440.0);
  if (!v || !t) {
    log("agent {}: media: {}", device_id_, !v ? v.error() : t.error());
    return;
  }
  video_ = std::move(*v);
  tone_ = std::move(*t);

  send_control(ControlMsg::Hello{1, "quonvel-testnet agent", device_id_});
  send_control(screen_.monitor_list());
  if (peer_kind_ != 0) send_control(ControlMsg::PeerKind{peer_kind_});

  (void)take_session_end_request(device_id_);  // one left from an earlier session
  auto next_video = Clock::now();
  auto next_audio = next_video;
  auto last_heard = next_video;
  while (!stopping() && !ended_ && !outcome_.dropped) {
    auto now = Clock::now();
    if (now - last_heard > silence) {
      log("agent {}: viewer silent, ending the session", device_id_);
      end_reason_ = AgentEndReason::Silence;
      end_by_agent();
      break;
    }
    if (take_session_end_request(device_id_)) {
      end_reason_ = AgentEndReason::Command;
      end_by_agent();
      break;
    }
    while (auto line = take_agent_line(device_id_)) {
      if (!command(*line)) log("agent {}: say: not a command", device_id_);
    }
    step_hostile(now);
    end_stranger(false);
    for (std::string& text : later_chats_.take_due(now)) {
      // The id is logged, not the text: the viewer's acknowledgement names the same id.
      log("agent {}: chat line {} to the viewer", device_id_, chat_id_);
      send_chat(ChatMsg::Text{chat_id_++, std::move(text)});
    }
    if (now >= next_video) {
      if (screen_.paused()) {
        want_key_ = true;  // the picture after the pause starts a new stream
      } else {
        const auto began = Clock::now();
        send_picture();
        if (const auto took = Clock::now() - began; took > 20ms) {
          transport::kcp_trace("agent {}: the picture took {} ms", device_id_,
                               std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        }
      }
      auto period = std::chrono::microseconds(1'000'000 / video_->settings().fps);
      next_video += period;
      if (next_video < now - 5 * period) next_video = now;  // no burst after a stall
    }
    if (now >= next_audio) {
      auto packet = tone_->next();
      if (packet && screen_.sound_on() && !screen_.paused()) {
        auto payload = audio_payload(audio_number_++, tone_->position(), *packet);
        sink_.send(AppMessageKind::Audio, payload);
        ++stats_.audio;
        ++traffic_.audio_sent;
      }
      next_audio += 20ms;
      if (next_audio < now - 100ms) next_audio = now;
    }
    if (files_) files_->pump();
    auto wake = std::min(next_video, next_audio);
    if (files_ && files_->busy()) wake = std::min(wake, Clock::now() + 20ms);
    if (auto chat = later_chats_.next_due()) wake = std::min(wake, *chat);
    auto wait = std::max(Clock::duration::zero(), wake - Clock::now());
    const auto waits_from = Clock::now();
    auto got = kcp_.incoming.recv_timeout(wait);
    const auto waited = Clock::now() - waits_from;
    if (got.status == base::RecvStatus::Disconnected) {
      end_reason_ = AgentEndReason::Disconnected;
      break;
    }
    if (got) {
      last_heard = Clock::now();
      handle(*got.value);
      // And what else waits already, up to a bound: taking one message a turn left the viewer's
      // keys behind tens of thousands of chat acknowledgements.
      for (int more = 0; more < 4096 && !ended_ && !outcome_.dropped; ++more) {
        auto next = kcp_.incoming.try_recv();
        if (!next) break;
        handle(*next.value);
      }
    }
    clipboard_.pump();
    // Beyond its wait, a turn that took long kept the viewer's messages waiting.
    if (const auto took = Clock::now() - now - waited; took > 50ms) {
      transport::kcp_trace("agent {}: a turn's work took {} ms", device_id_,
                           std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    }
  }
  end_stranger(true);
  if (!ended_ && !outcome_.dropped) send_control(ControlMsg::SessionEnd{});
  log_line(describe_session_end(device_id_, end_reason_, traffic_));
  std::this_thread::sleep_for(100ms);  // let the driver put the goodbye on the wire
  kcp_.stop->store(true);
}

}  // namespace

AgentPool::AgentPool(AgentSettings settings, Events events)
    : settings_(std::move(settings)), events_(std::move(events)) {}

AgentPool::~AgentPool() { stop_all(); }

void AgentPool::stop_all() {
  stopping_ = true;
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.join();
  }
}

void AgentPool::launch(AgentLaunch launch) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  std::uint64_t number = launched_++;
  auto replaced = std::make_shared<std::atomic<bool>>(false);
  if (auto& old = current_[launch.device_id]) old->store(true);
  current_[launch.device_id] = replaced;
  threads_.emplace_back([this, launch = std::move(launch), number, replaced]() mutable {
    try {
      run(std::move(launch), number, std::move(replaced));
    } catch (const std::exception& e) {
      log("agent: stopped by an error: {}", e.what());
    }
  });
}

void AgentPool::run(AgentLaunch launch, std::uint64_t number,
                    std::shared_ptr<std::atomic<bool>> replaced) {
  // The device is free again only when no newer agent has taken its place.
  auto release = [&] {
    {
      std::lock_guard lock(mutex_);
      auto it = current_.find(launch.device_id);
      if (it == current_.end() || it->second != replaced) return;
      current_.erase(it);
    }
    if (events_.released) events_.released(launch.device_id);
  };
  if (!wait_before_join(launch.delay, stopping_)) {
    release();
    return;
  }
  auto relay_stop = std::make_shared<std::atomic<bool>>(false);
  ClientJoin join;
  join.gateway_url = settings_.gateway_url;
  join.stun_addr = settings_.stun_addr;
  join.relay_addr = settings_.relay_addr;
  join.key = launch.key;
  join.resume_token = launch.resume_token;
  join.send_target_ready = !launch.support;  // a customer joins with the key alone
  join.cancel = &stopping_;  // a replaced agent still waiting is overtaken by the new one
  if (settings_.force_relay) {
    join.path.punch = false;
    // The viewer reaches the relay only after its own punch attempt has run out.
    join.path.relay_timing = {500ms, 30s};
  }
  std::unique_ptr<ShapedLink> shaped;  // the direct path's, for the session's life
  if (settings_.shape && join.path.punch) {
    join.direct_shape = settings_.shape;
    join.direct_link = &shaped;
  }
  join.stranger_punch = take_stranger_punch(launch.device_id);
  join.device_id = launch.device_id;
  auto conn = join_session(join, relay_stop);
  if (!conn) {
    log("agent {}: session {} failed: {}", launch.device_id, short_key(launch.key),
        conn.error().display());
    if (events_.join_failed && !stopping_) events_.join_failed(launch.key, conn.error().display());
    release();
    return;
  }
  log("agent {}: session {} ready on path {}", launch.device_id, short_key(launch.key),
      conn->path_label);
  std::string resume_token = conn->resume_token;
  auto kcp = transport::start_kcp_driver(std::move(*conn));
  if (!kcp) {
    log("agent {}: KCP driver: {}", launch.device_id, kcp.error().message());
    relay_stop->store(true);
    release();
    return;
  }
  auto screen = settings_.screens.find(launch.device_id);
  AgentSession session(
      std::move(*kcp), launch.device_id, settings_.seed + number, stats_, settings_.files,
      screen != settings_.screens.end() ? screen->second : AgentScreenConfig{}, launch.peer_kind,
      shaped.get(), transport::parse_endpoint(settings_.relay_addr), settings_.prepared);
  // The gateway marks the session ended as soon as the agent decides to end it, before the
  // viewer hears the goodbye; the session's wind-down after the goodbye takes a while longer.
  session.run([&] { return stopping_.load() || replaced->load(); }, settings_.silence_limit,
              [&] {
                if (events_.session_ended) events_.session_ended(launch.key);
              });
  relay_stop->store(true);
  log("agent {}: session {} ended", launch.device_id, short_key(launch.key));
  if (shaped) {
    const auto up = shaped->toward_b();
    const auto down = shaped->toward_a();
    log("agent {}: shaped link passed {} and dropped {} datagrams to the PC, {} and {} to the "
        "viewer ({} and {} of them in outages)",
        launch.device_id, up.passed, up.dropped, down.passed, down.dropped, up.cut, down.cut);
  }
  if (auto next = launch_after(launch, session.outcome(), resume_token);
      next && !stopping_ && !replaced->load()) {
    this->launch(std::move(*next));  // the phone comes back; the device stays taken
    return;
  }
  release();
}

}  // namespace quonvel::testnet
