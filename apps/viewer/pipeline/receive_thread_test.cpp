/*
 * Tests the receive thread's body end to end: each test queues sealed messages through a
 * SessionRig, and ReceiveBench ends the incoming stream and runs run_receive_thread, mostly on the
 * test thread, then gathers every output into one Outcome. A table test sends one message kind per
 * row and checks that each output the row does not name stayed as it was. Further tests cover
 * parameter sets per decoder, failed decoder creation and renewal, the NotAccepting feed path, the
 * pull limit, the wake order against the recorder's slot, the frame-rate window and the
 * catching-up mark. Fake decoders, a fake clock and counters behind wake_ui and wake_input make
 * each effect visible.
 */
#include "viewer/pipeline/receive_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/testing/fake_clock.h"
#include "base/testing/thread_names.h"
#include "protocol/chat_msg.h"
#include "protocol/clip_msg.h"
#include "protocol/control_msg.h"
#include "protocol/file_msg.h"
#include "session_crypto/session_cipher.h"
#include "viewer/pipeline/testing/fake_decoders.h"
#include "viewer/pipeline/testing/session_rig.h"

namespace quonvel::viewer::pipeline {
namespace {

using namespace std::chrono_literals;
using protocol::AppMessageKind;
using protocol::Bytes;
using protocol::ControlMsg;
using testing::FakeDecoders;
using testing::SessionRig;
using testing::video_payload;
using testing::WireMessage;

// Takes every message already in the receiver without blocking and stops at the first empty
// result; run() resets the matching senders before it drains.
template <typename T>
std::vector<T> drain(base::Receiver<T>& r) {
  std::vector<T> out;
  while (auto v = r.try_recv()) out.push_back(std::move(*v.value));
  return out;
}

// Everything a run of the receive thread left behind.
struct Outcome {
  // A copy taken after the thread returned, so checks read the final state without holding the
  // view's lock.
  SessionViewState view;
  std::vector<protocol::FileMsg> files;
  std::vector<protocol::ClipMsg> clips;
  std::vector<Bytes> audio;
  std::vector<recorder::RecorderMsg> recorded;
  std::vector<WireMessage> wire;
  std::vector<std::string> inbox;
  std::optional<Bytes> param_sets;
  bool keyframe_request = false;
  bool stamped = false;  // frame_received_at moved
  // Every call of the fake factory, in order; calls that failed are kept with a null decoder, so
  // indexes count attempts, not live decoders.
  std::vector<FakeDecoders::Made> decoders;
  std::uint64_t wakes = 0;        // calls of wake_ui
  std::uint64_t input_wakes = 0;  // calls of wake_input
};

// The receive thread's inputs, with the remote side played by a SessionRig. run() ends the
// incoming stream and runs the thread's body on the test thread until it returns.
struct ReceiveBench {
  // Plays the remote side: what it sends becomes the incoming queue, and what the thread sends
  // back (chat acknowledgements) is read from rig.wire().
  SessionRig rig;
  // Shared because the factory built in context() keeps its own reference and records each
  // creation into it.
  std::shared_ptr<FakeDecoders> decoders = std::make_shared<FakeDecoders>();
  // Moves only when a test advances it, so the one-second statistics window closes only where a
  // test makes it.
  base::testing::FakeClock clock;
  base::Channel<protocol::FileMsg> files = base::make_channel<protocol::FileMsg>();
  base::Channel<protocol::ClipMsg> clips = base::make_channel<protocol::ClipMsg>();
  base::Channel<Bytes> audio = base::make_channel<Bytes>();
  base::Channel<recorder::RecorderMsg> recorder =
      base::make_bounded_channel<recorder::RecorderMsg>(recorder::RECORDER_CHANNEL_CAPACITY);
  std::shared_ptr<SharedViewState> view =
      std::make_shared<SharedViewState>(new_session_view_state());
  std::shared_ptr<Locked<std::vector<std::string>>> inbox =
      std::make_shared<Locked<std::vector<std::string>>>();
  std::shared_ptr<recorder::RecorderSinkSlot> sink = std::make_shared<recorder::RecorderSinkSlot>();
  std::shared_ptr<Locked<std::optional<Bytes>>> param_sets =
      std::make_shared<Locked<std::optional<Bytes>>>();
  std::shared_ptr<std::atomic<bool>> keyframe_request = std::make_shared<std::atomic<bool>>(false);
  // Stamped in the constructor before the clock moves, so a later equality with the clock's time
  // proves the thread wrote it.
  std::shared_ptr<Locked<SteadyTime>> received_at;
  std::shared_ptr<std::atomic<std::uint64_t>> wakes =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> input_wakes =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  explicit ReceiveBench(bool with_recorder = true) {
    received_at = std::make_shared<Locked<SteadyTime>>(clock.steady_now());
    // Without this step the initial stamp would equal the clock's time and stamped would be true
    // even with no message received.
    clock.advance(5s);
    if (with_recorder) {
      // The sink sends into this bench's recorder channel, so what the thread offers the recorder
      // can be drained after the run.
      sink->sink =
          recorder::RecorderSink{recorder.sender, std::make_shared<std::atomic<std::uint64_t>>(0),
                                 std::make_shared<std::atomic<bool>>(false)};
    }
  }

  // The wake lambdas hold copies of the shared counters, so they stay valid whoever ends up owning
  // the context.
  ReceiveContext context() {
    return ReceiveContext{.queue = rig.queue(),
                          .incoming = rig.take_incoming(),
                          .file_tx = files.sender,
                          .clip_tx = clips.sender,
                          .audio_tx = audio.sender,
                          .cipher = rig.viewer_cipher(),
                          .frame_received_at = received_at,
                          .view = view,
                          .chat_inbox = inbox,
                          .recorder_sink = sink,
                          .param_sets = param_sets,
                          .keyframe_request = keyframe_request,
                          .wake_input = [n = input_wakes] { ++*n; },
                          .width = 640,
                          .height = 360,
                          .fps = 30,
                          .create_decoder = FakeDecoders::factory(decoders),
                          .clock = &clock,
                          .wake_ui = [wakes = wakes] { ++*wakes; }};
  }

  // Ending the incoming stream first is what lets run_receive_thread return here: queued messages
  // are handled, then recv reports the end instead of blocking the test thread for ever.
  Outcome run() {
    rig.end_incoming();
    run_receive_thread(context());
    // Senders are dropped before draining so the receivers hold only what the thread sent.
    files.sender.reset();
    clips.sender.reset();
    audio.sender.reset();
    {
      // The recorder slot is replaced under its own mutex, the lock the thread's offers take.
      std::lock_guard lock(sink->mutex);
      sink->sink.reset();
    }
    recorder.sender.reset();
    // stamped compares with the clock's current time, five seconds past the constructor's stamp.
    return Outcome{.view = view->copy(),
                   .files = drain(files.receiver),
                   .clips = drain(clips.receiver),
                   .audio = drain(audio.receiver),
                   .recorded = drain(recorder.receiver),
                   .wire = rig.wire(),
                   .inbox = inbox->copy(),
                   .param_sets = param_sets->copy(),
                   .keyframe_request = keyframe_request->load(),
                   .stamped = received_at->copy() == clock.steady_now(),
                   .decoders = decoders->made(),
                   .wakes = wakes->load(),
                   .input_wakes = input_wakes->load()};
  }
};

Bytes control(const ControlMsg& m) { return protocol::encode_control_msg(m); }

// Builds an incoming chat payload by hand; only one byte of the id and one of the text length are
// written, so callers keep both below 256.
Bytes chat_text(std::uint32_t id, const Bytes& text) {
  Bytes p{
      0, 0, 0, 0, static_cast<std::uint8_t>(id), 0, 0, 0, static_cast<std::uint8_t>(text.size())};
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

// The outputs a message may reach; a row names the ones it expects to change and every other
// one is checked to have stayed as it was.
enum Touches : unsigned {
  kNone = 0,
  kView = 1,
  kFiles = 2,
  kClips = 4,
  kAudio = 8,
  kWire = 16,
  kInbox = 32,
  kRecorded = 64,
};

struct Row {
  const char* name;
  std::function<void(SessionRig&)> send;
  unsigned touches;
  std::function<void(const Outcome&)> check;
};

// param_sets and keyframe_request are checked for every row, since no table row sends parameter
// sets or a picture the decoder fails.
void untouched_stay_as_they_were(const Outcome& o, unsigned touches) {
  if (!(touches & kView)) {
    EXPECT_EQ(o.view.change_counter, 0u);
    EXPECT_EQ(o.view.keyframe_count, 0u);
    EXPECT_FALSE(o.view.frame);
    EXPECT_EQ(o.view.thumbnail_counter, 0u);
    EXPECT_TRUE(o.view.monitors.empty());
    EXPECT_TRUE(o.view.monitor_thumbnails.empty());
  }
  if (!(touches & kFiles)) EXPECT_TRUE(o.files.empty());
  if (!(touches & kClips)) EXPECT_TRUE(o.clips.empty());
  if (!(touches & kAudio)) EXPECT_TRUE(o.audio.empty());
  if (!(touches & kWire)) EXPECT_TRUE(o.wire.empty());
  if (!(touches & kInbox)) EXPECT_TRUE(o.inbox.empty());
  if (!(touches & kRecorded)) EXPECT_TRUE(o.recorded.empty());
  EXPECT_FALSE(o.param_sets);
  EXPECT_FALSE(o.keyframe_request);
}

void nothing_else(const Outcome&) {}

// With nothing coming the thread sleeps (it once woke every 500 ms to do nothing), and the end of
// the session's feed still ends it.
TEST(ReceiveThread, AQuietSessionLeavesTheThreadAsleepUntilItsFeedEnds) {
  ReceiveBench bench;
  // The thread is named so the wake-up counters can be read for it alone.
  std::thread thread([&] {
    // The name stays under Linux's limit of 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), "recv-idle-test");
    run_receive_thread(bench.context());
  });
  // The baseline for this thread; the difference after the sleep counts only the wake-ups while
  // idle.
  const std::uint64_t before = base::testing::settled_wakeups("recv-idle-test");
  // The span the thread is watched for: two and a half of its old waits.
  std::this_thread::sleep_for(1250ms);
  // One wake-up is allowed for the start-up settling; more means the loop woke with nothing to do.
  EXPECT_LE(base::testing::thread_wakeups("recv-idle-test") - before, 1u) << "woke while idle";
  // Ending the stream must wake the blocked recv; otherwise join never returns.
  bench.rig.end_incoming();
  thread.join();
}

TEST(ReceiveThread, DispatchTable) {
  // One byte past kThumbnailMaxBytes, so store_thumbnail's size check drops it.
  const Bytes big_image(kThumbnailMaxBytes + 1, 7);
  const std::vector<Row> rows = {
      {"a one-byte frame is dropped but stamps the arrival",
       [](SessionRig& r) { r.send_frame({1}); }, kNone,
       [](const Outcome& o) { EXPECT_TRUE(o.stamped); }},
      {"a frame that does not open is dropped",
       [](SessionRig& r) {
         // Longer than one byte, so it passes handle_frame's size check and reaches open_batch,
         // which does not open it; the arrival was still stamped before that.
         r.send_frame({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
       },
       kNone, [](const Outcome& o) { EXPECT_TRUE(o.stamped); }},
      {"an empty message is dropped",
       [](SessionRig& r) {
         // A sealed empty batch opens, but parse_app_message finds no message in it.
         auto sealed = session_crypto::seal_batch(r.peer_cipher(), Bytes{});
         ASSERT_TRUE(sealed);
         r.send_frame(*sealed);
       },
       kNone, [](const Outcome& o) { EXPECT_TRUE(o.stamped); }},
      {"kind 9 is dropped",
       [](SessionRig& r) {
         // The arrival is stamped before handle_frame parses anything, so even a dropped kind
         // stamps it.
         r.send(9, {1, 2, 3});
       },
       kNone, [](const Outcome& o) { EXPECT_TRUE(o.stamped); }},
      {"a 9-byte video payload is ignored",
       [](SessionRig& r) { r.send(AppMessageKind::Video, Bytes(9, 1)); }, kNone,
       [](const Outcome& o) {
         // The one decoder is made by create_first_decoder before the loop; a 9-byte payload is
         // under kVideoHeader, so video() never runs and nothing is fed or recorded.
         ASSERT_EQ(o.decoders.size(), 1u);
         EXPECT_TRUE(o.decoders[0].decoder->fed.empty());
         EXPECT_TRUE(o.recorded.empty());
       }},
      {"a 10-byte video payload feeds an empty picture",
       [](SessionRig& r) { r.send(AppMessageKind::Video, video_payload(true, 0, {})); },
       kView | kRecorded,
       [](const Outcome& o) {
         // Exactly kVideoHeader bytes leave an empty picture, which is still fed, shown and
         // recorded; the width is the one the fake decoder's picture reports.
         ASSERT_EQ(o.decoders.size(), 1u);
         EXPECT_EQ(o.decoders[0].decoder->fed, std::vector<Bytes>{Bytes{}});
         EXPECT_EQ(o.view.keyframe_count, 1u);
         EXPECT_EQ(o.view.change_counter, 1u);
         ASSERT_TRUE(o.view.frame);
         EXPECT_EQ(o.view.width, 2u);
       }},
      {"codec byte 2 feeds the current decoder and records as not H.264",
       [](SessionRig& r) {
         // Codec byte 2 matches neither 0 nor 1, so choose_decoder keeps codec_ and the running
         // decoder; the recorder's H.264 flag comes from codec_byte == 0, false here.
         r.send(AppMessageKind::Video, video_payload(false, 2, {9, 9}));
       },
       kView | kRecorded,
       [](const Outcome& o) {
         ASSERT_EQ(o.decoders.size(), 1u);
         EXPECT_EQ(o.decoders[0].decoder->fed, std::vector<Bytes>{Bytes({9, 9})});
         EXPECT_EQ(o.view.keyframe_count, 0u);
         ASSERT_EQ(o.recorded.size(), 1u);
         auto& f = std::get<recorder::RecorderMsg::Frame>(o.recorded[0].value);
         EXPECT_FALSE(f.h264);
         EXPECT_FALSE(f.key);
         EXPECT_EQ(f.data, Bytes({9, 9}));
       }},
      {"CursorPos with 4 bytes is dropped",
       [](SessionRig& r) {
         // decode_control_msg rejects this payload, so the view's lock is never taken and nothing
         // changes.
         r.send(AppMessageKind::Control, {4, 0x80, 0, 0x40, 0});
       },
       kNone, nothing_else},
      {"CursorPos with 5 bytes has shape 0",
       [](SessionRig& r) {
         r.send(AppMessageKind::Control, {4, 0xFF, 0xFF, 0, 0, 1});
       },
       kView,
       [](const Outcome& o) {
         // The control handler divides by 65535.0f, so the full value 65535 gives 1.0 and 0 gives
         // 0.0.
         EXPECT_EQ(o.view.change_counter, 1u);
         EXPECT_FLOAT_EQ(o.view.cursor_x, 1.0f);
         EXPECT_FLOAT_EQ(o.view.cursor_y, 0.0f);
         EXPECT_TRUE(o.view.cursor_visible);
         EXPECT_EQ(o.view.cursor_shape, 0);
       }},
      {"CursorPos with 6 bytes carries the shape",
       [](SessionRig& r) {
         r.send(AppMessageKind::Control, {4, 0, 0, 0xFF, 0xFF, 0, 3});
       },
       kView,
       [](const Outcome& o) {
         EXPECT_FLOAT_EQ(o.view.cursor_y, 1.0f);
         EXPECT_FALSE(o.view.cursor_visible);
         EXPECT_EQ(o.view.cursor_shape, 3);
       }},
      {"SharePaused of one byte is not locked",
       [](SessionRig& r) {
         r.send(AppMessageKind::Control, {18, 1});
       },
       kView,
       [](const Outcome& o) {
         EXPECT_TRUE(o.view.share_paused);
         EXPECT_FALSE(o.view.phone_locked);
         EXPECT_EQ(o.view.change_counter, 1u);
       }},
      {"an incomplete MonitorList is dropped",
       [](SessionRig& r) {
         // The MonitorList decoder rejects the cut-off payload; the monitors stay empty.
         r.send(AppMessageKind::Control, {8, 1, 2, 0, 0x07, 0x80, 0x04, 0x38, 1, 1, 0x05});
       },
       kNone, [](const Outcome& o) { EXPECT_TRUE(o.view.monitors.empty()); }},
      {"a MonitorList replaces the monitors",
       [](SessionRig& r) {
         r.send(AppMessageKind::Control,
                control(ControlMsg::MonitorList{1, {{0, 1920, 1080, true}, {1, 800, 600, false}}}));
       },
       kView,
       [](const Outcome& o) {
         ASSERT_EQ(o.view.monitors.size(), 2u);
         EXPECT_EQ(o.view.monitors[1], (protocol::MonitorInfo{1, 800, 600, false}));
         EXPECT_EQ(o.view.current_monitor, 1);
       }},
      {"an empty thumbnail changes nothing",
       [](SessionRig& r) {
         // store_thumbnail returns false on an empty image, so changed stays false and the counter
         // does not move.
         r.send(AppMessageKind::Control, control(ControlMsg::MonitorThumbnail{0, 1, 1, {}}));
       },
       kNone, [](const Outcome& o) { EXPECT_EQ(o.view.thumbnail_counter, 0u); }},
      {"a second thumbnail of a monitor replaces the first",
       [](SessionRig& r) {
         // Both thumbnails are for monitor 2; the second gets thumbnail_counter 2, which is why
         // the expected entry is {2, {2, 2}}: counter 2 and the second image.
         r.send(AppMessageKind::Control, control(ControlMsg::MonitorThumbnail{2, 1, 1, {1}}));
         r.send(AppMessageKind::Control, control(ControlMsg::MonitorThumbnail{2, 1, 1, {2, 2}}));
       },
       kView,
       [](const Outcome& o) {
         ASSERT_EQ(o.view.monitor_thumbnails.size(), 1u);
         EXPECT_EQ(o.view.monitor_thumbnails.at(2), (MonitorThumbnail{2, {2, 2}}));
         EXPECT_EQ(o.view.change_counter, 2u);
       }},
      {"an oversized thumbnail is dropped",
       [&big_image](SessionRig& r) {
         r.send(AppMessageKind::Control, control(ControlMsg::MonitorThumbnail{0, 1, 1, big_image}));
       },
       kNone, nothing_else},
      {"thumbnails of at most 16 monitors are kept",
       [](SessionRig& r) {
         // Monitors 0 to 15 fill the map; 16 to 19 are new keys in a full map and are dropped;
         // monitor 3 is already present, so its replacement is kept although the map is full.
         for (int m = 0; m < 20; ++m) {
           r.send(AppMessageKind::Control,
                  control(ControlMsg::MonitorThumbnail{static_cast<std::uint8_t>(m), 1, 1, {1}}));
         }
         r.send(AppMessageKind::Control, control(ControlMsg::MonitorThumbnail{3, 1, 1, {5}}));
       },
       kView,
       [](const Outcome& o) {
         EXPECT_EQ(o.view.monitor_thumbnails.size(), kThumbnailMonitorsMax);
         EXPECT_FALSE(o.view.monitor_thumbnails.contains(16));
         EXPECT_EQ(o.view.monitor_thumbnails.at(3).image, Bytes{5});
       }},
      {"the remaining view-state rows",
       [](SessionRig& r) {
         // Hello falls to the visitor's last branch, which clears changed, so five messages move
         // the counter only four times.
         r.send(AppMessageKind::Control, control(ControlMsg::PeerKind{1}));
         r.send(AppMessageKind::Control, control(ControlMsg::MobileControl{false}));
         r.send(AppMessageKind::Control, control(ControlMsg::CaptureSlow{1, 42}));
         r.send(AppMessageKind::Control, control(ControlMsg::Hello{1, "a", "b"}));
         r.send(AppMessageKind::Control, control(ControlMsg::SessionEnd{}));
       },
       kView,
       [](const Outcome& o) {
         EXPECT_EQ(o.view.peer_kind, 1);
         EXPECT_TRUE(o.view.view_only);
         EXPECT_TRUE(o.view.capture_slow);
         EXPECT_EQ(o.view.capture_slow_bytes, (std::array<std::uint8_t, 2>{1, 42}));
         EXPECT_TRUE(o.view.session_ended);
         EXPECT_EQ(o.view.change_counter, 4u);  // Hello changes nothing
       }},
      {"chat text that is not UTF-8 is neither acknowledged nor stored",
       [](SessionRig& r) {
         // read_incoming_chat rejects this text, so no acknowledgement goes out and the inbox
         // stays empty.
         r.send(AppMessageKind::Chat, chat_text(5, {0xC3, 0x28}));
       },
       kNone, nothing_else},
      {"valid chat text is acknowledged, stored and counted",
       [](SessionRig& r) {
         // Each valid text sends an Ack with its own id before being stored, and moves the counter
         // once.
         r.send(AppMessageKind::Chat, chat_text(5, {'h', 'i'}));
         r.send(AppMessageKind::Chat, chat_text(6, {'h', 'i'}));
       },
       kView | kWire | kInbox,
       [](const Outcome& o) {
         EXPECT_EQ(o.inbox, (std::vector<std::string>{"hi", "hi"}));
         EXPECT_EQ(o.view.change_counter, 2u);
         ASSERT_EQ(o.wire.size(), 2u);
         EXPECT_EQ(o.wire[0],
                   (WireMessage{4, protocol::encode_chat_msg(protocol::ChatMsg::Ack{5})}));
         EXPECT_EQ(o.wire[1].payload, protocol::encode_chat_msg(protocol::ChatMsg::Ack{6}));
       }},
      {"a chat acknowledgement from the remote side is ignored",
       [](SessionRig& r) {
         // An Ack is not incoming text for read_incoming_chat, so it is dropped without a reply.
         r.send(AppMessageKind::Chat, protocol::encode_chat_msg(protocol::ChatMsg::Ack{1}));
       },
       kNone, nothing_else},
      {"file messages go to the file reply channel; a listing that does not decode goes as an "
       "Error for its id; every one moves the counter",
       [](SessionRig& r) {
         // The first fails decode_file_msg but unreadable_listing_stand_in answers it as an Error
         // for id 7; the empty second one sends nothing; all three still move the counter.
         r.send(AppMessageKind::File, {1, 0, 0, 0, 7, 0, 0, 0xFF, 0xFF});  // listing count too big
         r.send(AppMessageKind::File, {});
         r.send(AppMessageKind::File,
                protocol::encode_file_msg(protocol::FileMsg{3, protocol::FileMsg::ListDrives{}}));
       },
       kView | kFiles,
       [](const Outcome& o) {
         EXPECT_EQ(o.view.change_counter, 3u);
         ASSERT_EQ(o.files.size(), 2u);
         EXPECT_EQ(o.files[0], (protocol::FileMsg{7, protocol::FileMsg::Error{std::string(
                                                         protocol::kUnreadableListingText)}}));
         EXPECT_EQ(o.files[1], (protocol::FileMsg{3, protocol::FileMsg::ListDrives{}}));
       }},
      {"clipboard messages go to the clipboard channel only",
       [](SessionRig& r) {
         // {99} fails decode_clip_msg and is dropped; clipboard messages never touch the view, so
         // its counter stays 0.
         r.send(AppMessageKind::Clip, protocol::encode_clip_msg({protocol::ClipMsg::Text{{'x'}}}));
         r.send(AppMessageKind::Clip, {99});
       },
       kClips,
       [](const Outcome& o) {
         EXPECT_EQ(o.view.change_counter, 0u);
         ASSERT_EQ(o.clips.size(), 1u);
         EXPECT_EQ(o.clips[0], (protocol::ClipMsg{protocol::ClipMsg::Text{{'x'}}}));
       }},
      {"sound packets lose their 8-byte header; shorter ones are dropped",
       [](SessionRig& r) {
         // Nine bytes leave one after the 8-byte header; the exactly-8-byte packet fails the size
         // > kAudioHeader check.
         r.send(AppMessageKind::Audio, {0, 0, 0, 0, 0, 0, 0, 0, 0xAA});
         r.send(AppMessageKind::Audio, Bytes(8, 0));
       },
       kAudio,
       [](const Outcome& o) {
         EXPECT_EQ(o.audio, std::vector<Bytes>{Bytes{0xAA}});
         EXPECT_EQ(o.view.change_counter, 0u);
       }},
  };
  // A fresh bench per row, so every counter and channel starts empty.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReceiveBench bench;
    row.send(bench.rig);
    const Outcome o = bench.run();
    row.check(o);
    untouched_stay_as_they_were(o, row.touches);
    // The window's loop sleeps until told: whatever changes the view wakes it, and so does the
    // stream's end (once), so that the loop sees a session the transport ended at once; nothing
    // else does.
    ASSERT_GE(o.wakes, 1u) << "the stream's end did not wake the loop";
    // wake_on_change wakes only when the counter differs from the last one it told of, so there is
    // at least one wake whenever the counter moved and never more wakes than moves.
    EXPECT_EQ(o.wakes - 1 > 0, o.view.change_counter > 0) << o.wakes;
    EXPECT_LE(o.wakes - 1, o.view.change_counter);
  }
}

// Traced: {1,1} comes while the first decoder has none and is applied at once; {2,2} finds
// parameters applied and is only stored and recorded; the AV1 frame makes a new decoder and clears
// params_applied_; {3,3} reaches it; {4,4} is only stored and recorded.
TEST(ReceiveThread, ParameterSetsReachTheDecoderOncePerDecoder) {
  ReceiveBench bench;
  bench.rig.send(AppMessageKind::ParamSets, {1, 1});
  bench.rig.send(AppMessageKind::Video, video_payload(true, 0, {5}));
  bench.rig.send(AppMessageKind::ParamSets, {2, 2});
  bench.rig.send(AppMessageKind::Video, video_payload(true, 1, {6}));  // AV1: a new decoder
  bench.rig.send(AppMessageKind::ParamSets, {3, 3});
  bench.rig.send(AppMessageKind::ParamSets, {4, 4});
  Outcome o = bench.run();

  ASSERT_EQ(o.decoders.size(), 2u);
  EXPECT_EQ(o.decoders[0].codec, codec::VideoCodec::H264);
  EXPECT_EQ(o.decoders[0].decoder->input_types, (std::vector<std::optional<Bytes>>{Bytes{1, 1}}));
  EXPECT_EQ(o.decoders[1].codec, codec::VideoCodec::Av1);
  EXPECT_EQ(o.decoders[1].decoder->fed, std::vector<Bytes>{Bytes{6}});
  EXPECT_EQ(o.decoders[1].decoder->input_types, (std::vector<std::optional<Bytes>>{Bytes{3, 3}}));
  // The shared parameter sets hold the latest message, whichever decoder used it.
  EXPECT_EQ(o.param_sets, (Bytes{4, 4}));
  // Every parameter-set message reaches the recorder, in order among the frames.
  std::vector<Bytes> recorded_params;
  for (auto& m : o.recorded) {
    if (auto* p = std::get_if<recorder::RecorderMsg::ParamSets>(&m.value)) {
      recorded_params.push_back(p->bytes);
    }
  }
  EXPECT_EQ(recorded_params, (std::vector<Bytes>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(o.view.keyframe_count, 2u);
}

TEST(ReceiveThread, FailedRenewalKeepsTheDecoderAndDecodeFailuresAskForAKeyFrame) {
  ReceiveBench bench;
  // Each factory call takes the next entry: the first (null) makes a decoder, the two texts are
  // failures.
  bench.decoders->creations = {std::nullopt, std::string("no decoder MFT"),
                               std::string("no decoder MFT")};
  // Every made decoder accepts its first feed and fails its second.
  bench.decoders->on_create = [](codec::testing::FakeVideoDecoder& d) {
    d.feed_results.push_back(codec::FeedStatus::Accepted);
    d.feed_results.push_back(std::unexpected(codec::DecoderError{"decoder ProcessInput: bad"}));
  };
  // choose_decoder tries AV1 and fails; with a decoder running, no error text is set and the H.264
  // decoder is fed.
  bench.rig.send(AppMessageKind::Video, video_payload(true, 1, {1}));   // AV1 fails: H.264 stays
  // Not a key frame, but the codec still differs from the running decoder's, so renewal is tried
  // again; the second feed then fails and asks for a key frame.
  bench.rig.send(AppMessageKind::Video, video_payload(false, 1, {2}));  // tries again, fails
  Outcome o = bench.run();

  ASSERT_EQ(o.decoders.size(), 3u);
  EXPECT_EQ(o.decoders[1].decoder, nullptr);
  EXPECT_EQ(o.decoders[2].decoder, nullptr);
  EXPECT_EQ(o.decoders[0].decoder->fed, (std::vector<Bytes>{{1}, {2}}));
  EXPECT_TRUE(o.keyframe_request);
  EXPECT_GE(o.input_wakes, 1u) << "the request leaves at once";
  // The failure leaves the view as it was: the counter moved for the picture and once more when
  // the thread had nothing waiting behind it (the picture had the failing message behind it).
  EXPECT_EQ(o.view.change_counter, 2u);
  EXPECT_FALSE(o.view.catching_up);
  EXPECT_TRUE(o.view.decoder_error.empty());
}

TEST(ReceiveThread, NotAcceptingThrowsThePendingPictureAwayAndFeedsAgain) {
  ReceiveBench bench;
  // The fake gives pictures only from pull_results, so the pull order is set exactly.
  bench.decoders->picture_per_feed = false;
  bench.decoders->on_create = [](codec::testing::FakeVideoDecoder& d) {
    d.feed_results.push_back(codec::FeedStatus::NotAccepting);
    d.pull_results.push_back(std::optional(testing::small_picture(1)));  // thrown away
    d.pull_results.push_back(std::optional<codec::DecodedFrame>());
    d.pull_results.push_back(std::optional(testing::small_picture(2)));
  };
  // Traced: feed says NotAccepting, the pull takes picture 1 and throws it away, the second feed
  // is accepted, then one empty pull and picture 2: two feeds, three pulls.
  bench.rig.send(AppMessageKind::Video, video_payload(false, 0, {7}));
  Outcome o = bench.run();
  ASSERT_TRUE(o.view.frame);
  EXPECT_EQ(o.view.frame->bytes[0], 2);
  EXPECT_EQ(o.decoders[0].decoder->fed.size(), 2u);
  EXPECT_EQ(o.decoders[0].decoder->pulls, 3);
}

// The window's loop is woken as soon as a picture is in the view state. The recorder's copy of
// the access unit comes after that, so a recorder slot held by its owner (the App starting or
// stopping a recording takes its lock) cannot hold the picture back.
TEST(ReceiveThread, APictureWakesTheWindowBeforeTheRecorderGetsItsCopy) {
  ReceiveBench bench;
  std::mutex mutex;
  std::condition_variable woken;
  bool picture_at_wake = false;
  ReceiveContext ctx = bench.context();
  // Records whether a picture is already in the view at the moment of the wake.
  ctx.wake_ui = [&, view = bench.view] {
    const bool has_picture =
        view->with([](const SessionViewState& v) { return v.frame != nullptr; });
    {
      std::lock_guard lock(mutex);
      picture_at_wake = has_picture;
    }
    woken.notify_all();
  };
  bench.rig.send(AppMessageKind::Video, video_payload(true, 0, {4, 2}));

  // The slot is held before the thread starts; if the recorder's offer came first, the thread
  // would block on this lock and the wake would not come while it is held.
  std::unique_lock slot(bench.sink->mutex);
  std::thread thread([&ctx] { run_receive_thread(std::move(ctx)); });
  {
    std::unique_lock lock(mutex);
    // A failure bound only: the wake comes at once or, with the recorder first, never while the
    // slot is held.
    EXPECT_TRUE(woken.wait_for(lock, 10s, [&] { return picture_at_wake; }))
        << "the picture waited for the recorder's slot";
  }
  // Freeing the slot lets the recorder's offer finish so the thread can reach the stream's end.
  slot.unlock();
  bench.rig.end_incoming();
  thread.join();
  // The recorder still gets the access unit once its slot is free.
  bench.recorder.sender.reset();
  {
    std::lock_guard lock(bench.sink->mutex);
    bench.sink->sink.reset();
  }
  const auto recorded = drain(bench.recorder.receiver);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(std::get<recorder::RecorderMsg::Frame>(recorded[0].value).data, Bytes({4, 2}));
}

TEST(ReceiveThread, AtMostEightPullsPerMessage) {
  ReceiveBench bench;
  // With no pull results queued, every pull comes back empty.
  bench.decoders->picture_per_feed = false;
  bench.rig.send(AppMessageKind::Video, video_payload(false, 0, {7}));
  Outcome o = bench.run();
  EXPECT_FALSE(o.view.frame);
  EXPECT_EQ(o.decoders[0].decoder->pulls, kMaxPulls);
  // Running out of pulls yields no picture but is not a decoder failure, so no key frame is asked
  // for.
  EXPECT_FALSE(o.keyframe_request);
}

TEST(ReceiveThread, WithoutADecoderEverythingElseFlowsAndTheNextKeyFrameRetries) {
  ReceiveBench bench;
  // The first call (before the loop) and the key-frame retry fail; the third call, past the listed
  // failures, makes a decoder.
  bench.decoders->creations = {std::string("no decoder MFT"), std::string("still none")};
  // Without a decoder and without a key frame, choose_decoder returns and nothing is fed, yet the
  // recorder still gets the access unit.
  bench.rig.send(AppMessageKind::Video, video_payload(false, 0, {1}));  // no retry: not key
  bench.rig.send(AppMessageKind::Chat, chat_text(1, {'o', 'k'}));
  bench.rig.send(AppMessageKind::Audio, Bytes(9, 1));
  bench.rig.send(AppMessageKind::Video, video_payload(true, 0, {2}));  // retry fails
  bench.rig.send(AppMessageKind::Video, video_payload(true, 0, {3}));  // retry succeeds
  Outcome o = bench.run();

  EXPECT_EQ(o.inbox, std::vector<std::string>{"ok"});
  EXPECT_EQ(o.audio.size(), 1u);
  EXPECT_EQ(o.wire.size(), 1u);  // the chat acknowledgement
  ASSERT_EQ(o.decoders.size(), 3u);
  ASSERT_TRUE(o.decoders[2].decoder);
  EXPECT_EQ(o.decoders[2].decoder->fed, std::vector<Bytes>{Bytes{3}});
  // The successful renewal after having none clears the error text, and the picture clears it
  // again.
  EXPECT_TRUE(o.view.decoder_error.empty());
  ASSERT_TRUE(o.view.frame);
  // Every video message was still handed to the recorder.
  EXPECT_EQ(o.recorded.size(), 3u);
}

TEST(ReceiveThread, ADecoderThatCannotBeMadeIsReportedInTheViewState) {
  ReceiveBench bench;
  // create_first_decoder runs before any message, so the error appears even though only a control
  // message arrives.
  bench.decoders->creations = {std::string("no decoder MFT")};
  bench.rig.send(AppMessageKind::Control, control(ControlMsg::PeerKind{1}));
  Outcome o = bench.run();
  EXPECT_EQ(o.view.decoder_error, "no decoder MFT");
  EXPECT_EQ(o.view.peer_kind, 1);
}

TEST(ReceiveThread, AKeyFrameTheDecoderRefusesIsReportedUntilAPictureComes) {
  struct Picture {
    bool key, refused;
  };
  struct Case {
    const char* name;
    std::vector<Picture> pictures;
    std::string error;
    bool shown;
  };
  // Only a refused key frame sets the error; a refused later picture leaves it alone, and a
  // decoded picture clears it.
  const Case cases[] = {
      {"refused key frame", {{true, true}}, "decoder ProcessInput: bad", false},
      {"refused picture after a good key frame", {{true, false}, {false, true}}, "", true},
      {"the next key frame decodes", {{true, true}, {false, true}, {true, false}}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveBench bench;
    // Captures the case by reference; it outlives the bench built inside the loop.
    bench.decoders->on_create = [&](codec::testing::FakeVideoDecoder& d) {
      for (const Picture& p : c.pictures) {
        if (p.refused) {
          d.feed_results.push_back(
              std::unexpected(codec::DecoderError{"decoder ProcessInput: bad"}));
        } else {
          d.feed_results.push_back(codec::FeedStatus::Accepted);
        }
      }
    };
    // Distinct first bytes tell the pictures apart in the fake's records.
    std::uint8_t mark = 1;
    for (const Picture& p : c.pictures) {
      bench.rig.send(AppMessageKind::Video, video_payload(p.key, 0, {mark++}));
    }
    Outcome o = bench.run();
    EXPECT_EQ(o.view.decoder_error, c.error);
    EXPECT_EQ(o.view.frame != nullptr, c.shown);
    EXPECT_TRUE(o.keyframe_request);
    // Decode failures never make a new decoder; only a codec change or a missing decoder does.
    EXPECT_EQ(o.decoders.size(), 1u);
  }
}

TEST(ReceiveThread, FramesPerSecondIsWrittenOnlyByAFrameAfterTheWholeSecond) {
  for (int frames : {16, 17}) {
    SCOPED_TRACE(frames);
    ReceiveBench bench;
    // Each feed moves the fake clock 60 ms, so time advances only as frames are decoded.
    bench.decoders->on_feed = [clock = &bench.clock] { clock->advance(60ms); };
    for (int i = 0; i < frames; ++i) {
      bench.rig.send(AppMessageKind::Video, video_payload(false, 0, {1}));
    }
    Outcome o = bench.run();
    // 16 frames take 960 ms: the window is still open and nothing is written.
    EXPECT_EQ(o.view.frames_last_second, frames == 17 ? 17u : 0u);
    EXPECT_EQ(o.view.change_counter, static_cast<std::uint64_t>(frames));
  }
}

// A picture with more messages waiting behind it is marked as one the window need not draw (a
// newer one follows); once nothing waits the mark goes and the change counter moves, so the
// window's loop wakes and draws the newest picture whatever kind of message came last.
TEST(ReceiveThread, APictureWithMessagesWaitingBehindItIsMarkedUntilTheThreadCaughtUp) {
  struct Seen {
    std::uint64_t counter;
    bool catching_up;
    // -1 stands for no picture, outside the byte range of a mark.
    int mark;  // the picture's first byte, -1 without one
    bool operator==(const Seen&) const = default;
  };
  const Bytes audio{0, 0, 0, 0, 0, 0, 0, 0, 9};
  struct Case {
    const char* what;
    std::vector<std::pair<AppMessageKind, Bytes>> queued;
    std::vector<Seen> wakes;  // the view state at each wake-up before the stream's end
  };
  // With a cursor move after the picture, the control message moves the counter to 2 and
  // caught_up_step moves it to 3 in the same step, so a single wake sees 3.
  const Case cases[] = {
      {"one picture", {{AppMessageKind::Video, video_payload(true, 0, {1})}}, {{1, false, 1}}},
      {"three pictures",
       {{AppMessageKind::Video, video_payload(true, 0, {1})},
        {AppMessageKind::Video, video_payload(false, 0, {2})},
        {AppMessageKind::Video, video_payload(false, 0, {3})}},
       {{1, true, 1}, {2, true, 2}, {3, false, 3}}},
      {"a picture, then sound",
       {{AppMessageKind::Video, video_payload(true, 0, {1})}, {AppMessageKind::Audio, audio}},
       {{1, true, 1}, {2, false, 1}}},
      {"a picture, then a cursor move",
       {{AppMessageKind::Video, video_payload(true, 0, {1})},
        {AppMessageKind::Control, control(ControlMsg{ControlMsg::CursorPos{5, 5, true, 0}})}},
       {{1, true, 1}, {3, false, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveBench bench;
    for (const auto& [kind, payload] : c.queued) bench.rig.send(kind, payload);
    // Every message is queued and the stream ended before the run, so messages_waiting sees what
    // follows each picture.
    bench.rig.end_incoming();
    std::vector<Seen> wakes;
    ReceiveContext ctx = bench.context();
    ctx.wake_ui = [&, view = bench.view] {
      wakes.push_back(view->with([](const SessionViewState& v) {
        return Seen{v.change_counter, v.catching_up, v.frame ? v.frame->bytes[0] : -1};
      }));
    };
    // Run on the test thread, so the wakes vector needs no lock.
    run_receive_thread(std::move(ctx));
    ASSERT_FALSE(wakes.empty());
    // The last wake always comes from the stream's end, not from a change.
    wakes.pop_back();  // the stream's end
    EXPECT_EQ(wakes, c.wakes);
  }
}

}  // namespace
}  // namespace quonvel::viewer::pipeline
