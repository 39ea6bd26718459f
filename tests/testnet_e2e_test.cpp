// The viewer's connection machinery against quonvel-testnet as a separate process: sign-in with
// the e-mail code from the service's log, the device list, connect_to_device on a punched path
// and through the relay, then real H.264 pictures and Opus packets over KCP, chat, and a clean
// stop on SIGTERM.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <opus/opus.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client_core/device_connection.h"
#include "client_core/gateway_ops.h"
#include "client_core/session_keepalive.h"
#include "client_core/testing/run_task.h"
#include "codec/video_decoder.h"
#include "e2e_support.h"
#include "protocol/app_message.h"
#include "protocol/chat_msg.h"
#include "protocol/control_msg.h"
#include "session_crypto/session_cipher.h"
#include "testnet_login.h"
#include "transport/kcp_driver.h"
#include "transport/session_sink.h"

namespace quonvel::e2e {
namespace {

namespace fs = std::filesystem;
namespace cc = client_core;
using namespace std::chrono_literals;
using protocol::AppMessageKind;

// The sample account and PC that sign_in and run_session expect. The account must ask for an
// e-mail code, and PC-0001 must be listed as online and not busy.
constexpr const char* kLogin = "demo@quonvel.test";
constexpr const char* kPassword = "demo-password";
constexpr const char* kDevice = "PC-0001";

// Every file under `dir`, as paths relative to it.
std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // An iteration error ends the walk quietly, so a missing folder yields an empty set. Only
  // non-directories are added, so an empty folder tree still counts as empty.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_directory()) out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

// What the session delivered, counted as the viewer's receive thread would see it.
struct Received {
  // Each field is set by run_session's receive loop and checked after it.
  int video = 0;
  int pictures = 0;  // decoded by the project's video decoder
  int audio = 0;
  // opus_decode returns the samples per channel. 960 at 48 kHz is 20 ms, so a packet counts only
  // when it decodes to exactly that.
  int audio_samples_ok = 0;  // packets that decoded to 20 ms
  // True only when the first parameter-set message came before any video message.
  bool param_sets_first = false;
  // Taken from byte 4 of the first video payload, nonzero meaning a key frame.
  bool first_video_key = false;
  std::uint32_t width = 0, height = 0;
  bool requested_key = false;  // a key frame, parameter sets first, after the request
  bool hello = false;
  bool monitor_list = false;
  // The id of the chat acknowledgement that arrived; it is compared with kChatId.
  std::optional<std::uint32_t> acked;
  // Set by a chat text that contains the greeting that was sent.
  bool answered = false;
};

class TestnetE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the temporary folder could not be made.
    root_ = make_temp_root("quonvel_e2e");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    // The service process is stopped before its folder is removed. The unsetenv that follows
    // undoes wait_until_ready's setenv, so the next test does not see a stale CA path.
    process_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
    ::unsetenv(cc::kCaFileEnv);
  }

  // Returns zeroed addresses when the service never reported ready, which is why each test checks
  // that gateway_port is not 0.
  TestnetAddresses start(std::vector<std::string> args) {
    process_ = std::make_unique<TestnetProcess>(root_, std::move(args));
    EXPECT_TRUE(process_->started());
    return wait_until_ready(*process_).value_or(TestnetAddresses{});
  }

  // Sign-in with the e-mail code, then the device list. Returns the login and the device token.
  std::optional<std::pair<cc::LoginResult::LoggedIn, std::string>> sign_in(
      const TestnetAddresses& s) {
    std::vector<std::string> gates{"127.0.0.1"};
    auto first = cc::testing::run_task(
        [&] { return cc::login_op(gates, s.gateway_port, kLogin, kPassword, ""); });
    if (!first) {
      ADD_FAILURE() << first.error().display();
      return std::nullopt;
    }
    // The first login must end in OtpRequired; a direct LoggedIn fails the test here.
    auto* otp = std::get_if<cc::LoginResult::OtpRequired>(&first->value.value);
    if (otp == nullptr) {
      ADD_FAILURE() << "the account asks for an e-mail code";
      return std::nullopt;
    }
    EXPECT_EQ(otp->email_masked, "d***@quonvel.test");
    // The six-digit code is captured from the service's log in place of an e-mail.
    auto code = process_->wait_for(R"(e-mail code for demo@quonvel\.test: (\d{6}))", 5s);
    if (!code) {
      ADD_FAILURE() << "no code in the log:\n" << process_->log();
      return std::nullopt;
    }
    // A malformed code is tried first and must be refused with Rejected. The later success shows
    // the refusal does not spoil the real code.
    auto wrong = cc::testing::run_task([&] {
      return cc::verify_otp_op(gates, s.gateway_port, kLogin, kPassword, "000000x", "e2e",
                               "e2e-device", true);
    });
    EXPECT_FALSE(wrong.has_value());
    if (!wrong) {
      EXPECT_TRUE(wrong.error().is<cc::CoreError::Rejected>()) << wrong.error().display();
    }
    auto verified = cc::testing::run_task([&] {
      return cc::verify_otp_op(gates, s.gateway_port, kLogin, kPassword, *code, "e2e", "e2e-device",
                               true);
    });
    if (!verified) {
      ADD_FAILURE() << verified.error().display();
      return std::nullopt;
    }
    auto* in = std::get_if<cc::LoginResult::LoggedIn>(&verified->value.value);
    if (in == nullptr || !in->device_token) {
      ADD_FAILURE() << "the code check did not sign in with a device token";
      return std::nullopt;
    }
    EXPECT_EQ(verified->entry_point, "127.0.0.1");

    auto list = cc::testing::run_task(
        [&] { return cc::device_list_op(gates, s.gateway_port, kLogin, kPassword); });
    if (!list) {
      ADD_FAILURE() << list.error().display();
      return std::nullopt;
    }
    auto& devices = list->value.devices;
    // The device list must hold PC-0001, and at least one offline device as well.
    auto pc = std::ranges::find_if(devices, [](const auto& d) { return d.device_id == kDevice; });
    EXPECT_NE(pc, devices.end());
    if (pc != devices.end()) {
      EXPECT_TRUE(pc->online);
      EXPECT_FALSE(pc->busy);
    }
    auto off = std::ranges::find_if(devices, [](const auto& d) { return !d.online; });
    EXPECT_NE(off, devices.end()) << "the sample lists an offline PC too";
    // Returns the login and the device token; run_session passes the token on in its credentials.
    return std::pair{*in, *in->device_token};
  }

  // Connects to the registered PC and runs the session until enough media has arrived and
  // chat has been acknowledged, with the session keepalive running beside it. Leaves the
  // session key and resume token in `key_` and `resume_token_`.
  void run_session(const TestnetAddresses& s, std::string_view expected_label) {
    auto login = sign_in(s);
    ASSERT_TRUE(login);

    cc::ConnectParams params;
    params.slot_request = cc::SlotRequest{login->first.user_id, 1};
    params.gateway_url = fmt::format("wss://127.0.0.1:{}", s.gateway_port);
    params.stun_addr = s.stun_addr;
    params.relay_addr = s.relay_addr;
    params.login = cc::LoginCredentials{kLogin, kPassword, login->second};
    params.device_id = kDevice;
    params.role = cc::SessionRole::Host;
    auto conn = cc::testing::run_task([&] { return cc::connect_to_device(params); });
    ASSERT_TRUE(conn.has_value()) << conn.error().display() << "\n" << process_->log();
    // relayed must be true exactly when the path label is "relay".
    EXPECT_EQ(conn->path_label, expected_label);
    EXPECT_EQ(conn->relayed, expected_label == "relay");
    auto relay_stop = conn->relay_stop;
    // Saved for resume_session, which reconnects with them and no login.
    key_ = conn->key;
    resume_token_ = conn->resume_token;
    EXPECT_FALSE(resume_token_.empty());

    auto keepalive_stop = std::make_shared<base::WatchedFlag>();
    // path and relayed are captured by value because `conn` is moved away later. params and key_
    // are captured by reference and stay valid because the thread is joined before run_session
    // returns.
    std::thread keepalive([&, path = std::string(conn->path_label), relayed = conn->relayed] {
      cc::KeepaliveOptions o;
      // A short interval so a heartbeat reaches the service while the session is still short.
      o.heartbeat_interval = 300ms;
      cc::testing::run_task([&] {
        return cc::run_session_keepalive(params.gateway_url, key_, path, relayed, keepalive_stop,
                                         o);
      });
    });

    auto kcp = transport::start_kcp_driver(std::move(*conn).into_kcp_connection());
    ASSERT_TRUE(kcp.has_value());
    // Seals each outgoing message with the session cipher and queues it on the driver's outbound
    // channel.
    transport::SealingSink sink(kcp->outbound, kcp->cipher);
    // Set to the 640×360, 30 fps H.264 stream that the width and height checks below expect.
    auto decoder = codec::create_video_decoder(640, 360, 30, codec::VideoCodec::H264);
    ASSERT_TRUE(decoder.has_value());
    int opus_error = 0;
    OpusDecoder* opus = opus_decoder_create(48000, 2, &opus_error);
    ASSERT_EQ(opus_error, OPUS_OK);

    Received got;
    bool param_sets_seen = false;
    bool chat_sent = false;
    bool key_asked = false;
    bool bitrate_asked = false;
    // Starts as Control so the first key frame cannot count as requested_key unless a ParamSets
    // message came right before it.
    AppMessageKind previous = AppMessageKind::Control;
    constexpr std::uint32_t kChatId = 77;
    // The loop ends at the 20 s deadline, on a disconnect, or at the break below. The expectations
    // after it show which parts never arrived.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Chat is sent only after 60 video and 50 audio messages, so the media counts are not mixed
      // up with the chat exchange.
      bool media_done = got.video >= 60 && got.audio >= 50;
      if (media_done && !chat_sent) {
        auto bytes = protocol::encode_chat_msg(protocol::ChatMsg::Text{kChatId, "안녕하세요"});
        sink.send(AppMessageKind::Chat, bytes);
        chat_sent = true;
      }
      // The remote side honours a key-frame request, and later a new bitrate (which also
      // restarts its encoder with a key frame, so it is asked for only once the first came).
      if (got.video >= 30 && !key_asked) {
        sink.send(AppMessageKind::Control,
                  protocol::encode_control_msg(protocol::ControlMsg::RequestKeyframe{}));
        key_asked = true;
      }
      if (got.requested_key && !bitrate_asked) {
        sink.send(AppMessageKind::Control,
                  protocol::encode_control_msg(protocol::ControlMsg::SetBitrate{1'000'000}));
        bitrate_asked = true;
      }
      // Stops once media, chat ack, chat answer and the bitrate request are all done.
      if (media_done && got.acked && got.answered && bitrate_asked) break;
      // The 200 ms wait lets the send steps above run again even while nothing arrives.
      auto frame = kcp->incoming.recv_timeout(200ms);
      if (frame.status == base::RecvStatus::Disconnected) break;
      if (!frame) continue;
      // Each frame is a sealed batch; open_batch decrypts it with the session cipher.
      auto opened = session_crypto::open_batch(*kcp->cipher, *frame.value);
      ASSERT_TRUE(opened.has_value());
      auto msg = protocol::parse_app_message(*opened);
      ASSERT_TRUE(msg.has_value());
      auto payload = msg->payload;
      switch (msg->kind) {
        case AppMessageKind::ParamSets:
          // Any later ParamSets, such as after the key-frame request or the bitrate change,
          // re-initialises the decoder through set_input_type.
          if (!param_sets_seen && got.video == 0) got.param_sets_first = true;
          param_sets_seen = true;
          ASSERT_TRUE((*decoder)->set_input_type(30, payload).has_value());
          break;
        case AppMessageKind::Video: {
          // The video header is checked to be at least 10 bytes. Byte 4 is read as the key flag
          // and byte 9 as the codec (0 for H.264), and the access unit starts at byte 10.
          ASSERT_GE(payload.size(), 10u);
          if (got.video == 0) got.first_video_key = payload[4] != 0;
          // A key frame counts as the requested one only after the request was sent and when the
          // message just before it was ParamSets.
          if (key_asked && payload[4] != 0 && previous == AppMessageKind::ParamSets) {
            got.requested_key = true;
          }
          EXPECT_EQ(payload[9], 0) << "H.264";
          ++got.video;
          auto au = payload.subspan(10);
          auto fed = (*decoder)->feed(au);
          ASSERT_TRUE(fed.has_value());
          // pull may give no picture for an access unit; only real pictures are counted and set
          // the size.
          auto picture = (*decoder)->pull();
          ASSERT_TRUE(picture.has_value());
          if (*picture) {
            ++got.pictures;
            got.width = (**picture).width;
            got.height = (**picture).height;
          }
          break;
        }
        case AppMessageKind::Audio: {
          // The Opus packet starts after an 8-byte header, so at least 9 bytes means the packet is
          // not empty. pcm holds 960 interleaved stereo samples.
          ASSERT_GE(payload.size(), 9u);
          ++got.audio;
          opus_int16 pcm[960 * 2];
          int n = opus_decode(opus, payload.data() + 8, static_cast<opus_int32>(payload.size() - 8),
                              pcm, 960, 0);
          if (n == 960) ++got.audio_samples_ok;
          break;
        }
        case AppMessageKind::Control: {
          auto c = protocol::decode_control_msg(payload);
          if (c && c->get_if<protocol::ControlMsg::Hello>()) got.hello = true;
          if (auto* m = c ? c->get_if<protocol::ControlMsg::MonitorList>() : nullptr) {
            // True only for a list of exactly one monitor that is 640 wide.
            got.monitor_list = m->monitors.size() == 1 && m->monitors[0].width == 640;
          }
          break;
        }
        case AppMessageKind::Chat: {
          auto chat = protocol::decode_chat_msg(payload);
          ASSERT_TRUE(chat.has_value());
          if (auto* a = std::get_if<protocol::ChatMsg::Ack>(&chat->value)) got.acked = a->id;
          if (auto* t = std::get_if<protocol::ChatMsg::Text>(&chat->value)) {
            got.answered = t->text.find("안녕하세요") != std::string::npos;
          }
          break;
        }
        default:
          break;
      }
      // Remembered for the requested_key check on the next video message.
      previous = msg->kind;
    }
    opus_decoder_destroy(opus);

    EXPECT_TRUE(got.param_sets_first) << "parameter sets come before the first picture";
    EXPECT_TRUE(got.first_video_key);
    EXPECT_GE(got.video, 60);
    EXPECT_GE(got.pictures, 55) << "nearly every message decodes to a picture";
    EXPECT_EQ(got.width, 640u);
    EXPECT_EQ(got.height, 360u);
    EXPECT_GE(got.audio, 50);
    EXPECT_EQ(got.audio_samples_ok, got.audio);
    EXPECT_TRUE(got.requested_key);
    // The bitrate change is confirmed from the service's log, not from the stream.
    EXPECT_TRUE(process_->wait_for("bitrate 1000000 bps", 5s));
    EXPECT_TRUE(got.hello);
    EXPECT_TRUE(got.monitor_list);
    EXPECT_EQ(got.acked, std::optional<std::uint32_t>(kChatId));
    EXPECT_TRUE(got.answered);

    // The end of the session frees the PC again.
    auto end = protocol::encode_control_msg(protocol::ControlMsg::SessionEnd{});
    // The service's log names the session by the first four characters of its key.
    sink.send(AppMessageKind::Control, end);
    EXPECT_TRUE(process_->wait_for("agent PC-0001: session " + key_.substr(0, 4) + "… ended", 5s))
        << process_->log();
    // KCP and the relay are stopped only after the agent has logged the session's end.
    kcp->stop->store(true);
    if (relay_stop) relay_stop->store(true);
    // The session may be over before the keepalive's websocket is up on a loaded machine: the
    // keepalive runs until its first heartbeat has arrived.
    EXPECT_TRUE(process_->wait_for("heartbeat of session " + key_.substr(0, 4) + "…", 10s));
    // The keepalive thread is joined before returning because it refers to params and key_.
    keepalive_stop->store(true);
    keepalive.join();
    // The keepalive's final log line must name the same path the connection took.
    EXPECT_TRUE(process_->wait_for(
        "keepalive of session " + key_.substr(0, 4) + "… on path " + std::string(expected_label),
        1s));
  }

  // Comes back to the session of run_session with its resume token, as the reconnection
  // does, and checks that pictures flow again from a key frame on.
  void resume_session(const TestnetAddresses& s) {
    // No login or slot request: the key and resume token identify the session to resume.
    cc::ConnectParams params;
    params.gateway_url = fmt::format("wss://127.0.0.1:{}", s.gateway_port);
    params.stun_addr = s.stun_addr;
    params.relay_addr = s.relay_addr;
    params.key = key_;
    params.resume_token = resume_token_;
    auto conn = cc::testing::run_task([&] { return cc::connect_to_device(params); });
    ASSERT_TRUE(conn.has_value()) << conn.error().display() << "\n" << process_->log();
    // Resuming must return the same session key.
    EXPECT_EQ(conn->key, key_);
    auto relay_stop = conn->relay_stop;
    auto kcp = transport::start_kcp_driver(std::move(*conn).into_kcp_connection());
    ASSERT_TRUE(kcp.has_value());
    int video = 0;
    bool first_key = false;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Collects up to 10 video messages in 10 s. The first must be a key frame so decoding could
    // restart from it.
    while (video < 10 && std::chrono::steady_clock::now() < deadline) {
      auto frame = kcp->incoming.recv_timeout(200ms);
      if (!frame) continue;
      auto opened = session_crypto::open_batch(*kcp->cipher, *frame.value);
      ASSERT_TRUE(opened.has_value());
      auto msg = protocol::parse_app_message(*opened);
      // Messages that fail to parse or are too short are skipped here.
      if (msg && msg->kind == AppMessageKind::Video && msg->payload.size() >= 10) {
        if (video++ == 0) first_key = msg->payload[4] != 0;
      }
    }
    EXPECT_EQ(video, 10);
    EXPECT_TRUE(first_key);
    transport::SealingSink sink(kcp->outbound, kcp->cipher);
    sink.send(AppMessageKind::Control,
              protocol::encode_control_msg(protocol::ControlMsg::SessionEnd{}));
    // run_session already logged one end line for this key; this wait passes 2 as its count.
    EXPECT_TRUE(
        process_->wait_for("agent PC-0001: session " + key_.substr(0, 4) + "… ended", 5s, 2));
    std::this_thread::sleep_for(100ms);
    kcp->stop->store(true);
    if (relay_stop) relay_stop->store(true);
  }

  void stop_and_check_files() {
    // SIGTERM is sent with a 30 s wait; no value means the process did not exit.
    auto status = process_->terminate(30s);
    ASSERT_TRUE(status.has_value()) << "no exit after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(process_->log().find("[testnet] stopped"), std::string::npos);
    // The service may write only under root_: nothing in its home, only "state" and "home" at the
    // top, and its CA file in state.
    EXPECT_TRUE(files_under(process_->home_dir()).empty()) << "files written outside its folder";
    for (const auto& entry : fs::directory_iterator(root_)) {
      auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "state" || name == "home") << name;
    }
    EXPECT_TRUE(files_under(process_->state_dir()).contains("testnet_ca.pem"));
  }

  fs::path root_;
  std::unique_ptr<TestnetProcess> process_;
  std::string key_;
  std::string resume_token_;
};

TEST_F(TestnetE2e, PunchedSessionStreamsVideoSoundAndChat) {
  auto s = start({});
  ASSERT_NE(s.gateway_port, 0);
  // Both sides sit behind the same (loopback) address, so the punch is local-only.
  run_session(s, "LOCAL-ONLY PUNCH");
  // Only the punched test resumes, reusing key_ and resume_token_ left by run_session.
  resume_session(s);
  stop_and_check_files();
}

TEST_F(TestnetE2e, ForcedRelaySessionStreamsVideoSoundAndChat) {
  // With --force-relay the connection must take the relay path, labelled "relay".
  auto s = start({"--force-relay"});
  ASSERT_NE(s.gateway_port, 0);
  run_session(s, "relay");
  stop_and_check_files();
}

TEST_F(TestnetE2e, StopsPromptlyWhileASessionIsBeingSetUp) {
  auto s = start({});
  ASSERT_NE(s.gateway_port, 0);
  cc::ConnectParams params;
  // Another sample account and PC, with no device token. The connect runs on its own thread so the
  // main thread can terminate the service while the agent is launching.
  params.slot_request = cc::SlotRequest{1002, 1};
  params.gateway_url = fmt::format("wss://127.0.0.1:{}", s.gateway_port);
  params.stun_addr = s.stun_addr;
  params.relay_addr = s.relay_addr;
  params.login = cc::LoginCredentials{"plain@quonvel.test", "plain-password", ""};
  params.device_id = "PC-0101";
  // Stays empty until the viewer thread finishes, so the check after the join shows the thread
  // returned.
  std::optional<std::expected<cc::DeviceConnection, cc::CoreError>> result;
  std::thread viewer(
      [&] { result = cc::testing::run_task([&] { return cc::connect_to_device(params); }); });
  // The signal arrives while the agent is starting.
  EXPECT_TRUE(process_->wait_for("launching agent of PC-0101", 10s)) << process_->log();
  auto started = std::chrono::steady_clock::now();
  auto status = process_->terminate(20s);
  // Only the service's stop is timed; the viewer's join comes after and is not part of the 10 s
  // limit.
  auto stop_time = std::chrono::steady_clock::now() - started;
  viewer.join();  // the viewer's own waits may take a while longer
  ASSERT_TRUE(status.has_value()) << process_->log();
  EXPECT_EQ(*status, 0);
  EXPECT_LT(stop_time, 10s);
  ASSERT_TRUE(result.has_value());
  // Either outcome is allowed, but a successful connection must carry a cipher.
  if (result->has_value()) {
    // The agent may have finished first; the path it made must still be whole.
    EXPECT_TRUE((*result)->cipher != nullptr);
  }
  EXPECT_TRUE(files_under(process_->home_dir()).empty());
}

TEST_F(TestnetE2e, HelpAndBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  // Help exits with 0 and names --force-relay. 70000 is outside the port range and an unknown flag
  // is refused, both with 2.
  const Case cases[] = {
      {{"--help"}, 0, "--force-relay"},
      {{"--gateway-port", "70000"}, 2, "--gateway-port: not a number in range"},
      {{"--bogus"}, 2, "unknown argument: --bogus"},
  };
  for (const auto& c : cases) {
    std::string cmd = std::string(QUONVEL_TESTNET_EXE);
    for (const auto& a : c.args) cmd += " " + a;
    cmd += " 2>&1";
    // "2>&1" makes the shell send stderr into the same pipe, so error messages are in `out`.
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int status = ::pclose(p);
    // pclose returns the wait status, so WEXITSTATUS gives the program's exit code.
    EXPECT_EQ(WEXITSTATUS(status), c.status) << cmd;
    EXPECT_NE(out.find(c.text), std::string::npos) << cmd << "\n" << out;
  }
}

}  // namespace
}  // namespace quonvel::e2e
