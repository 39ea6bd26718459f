#include "viewer/pipeline/input_control.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/fake_clock.h"
#include "protocol/control_msg.h"
#include "protocol/input_msg.h"
#include "viewer/pipeline/testing/session_rig.h"

namespace quonvel::viewer::pipeline {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using protocol::ControlMsg;
using protocol::InputEvent;
using testing::SessionRig;
using testing::WireMessage;

RequestCells fresh_cells(bool av1_off = false) {
  return RequestCells{
      .av1_off = std::make_shared<std::atomic<bool>>(av1_off),
      .keyframe_request = std::make_shared<std::atomic<bool>>(false),
      .bitrate_request = std::make_shared<std::atomic<std::uint32_t>>(0),
      .fps_request = std::make_shared<std::atomic<std::uint32_t>>(0),
      .sas_request = std::make_shared<std::atomic<bool>>(false),
      .end_request = std::make_shared<std::atomic<bool>>(false),
      .monitor_request = std::make_shared<std::atomic<std::int32_t>>(-1),
      .thumbnail_request = std::make_shared<std::atomic<std::uint32_t>>(0),
      .audio_request = std::make_shared<std::atomic<std::int8_t>>(-1),
      .gaming_request = std::make_shared<std::atomic<std::int8_t>>(-1),
      .curtain_request = std::make_shared<Locked<CurtainRequest>>(),
  };
}

WireMessage input_msg(const InputEvent& e) { return {1, protocol::encode_input_event(e)}; }
WireMessage control_msg(const ControlMsg& m) { return {3, protocol::encode_control_msg(m)}; }
const WireMessage kKeepAlive{3, {}};

struct InputBench {
  SessionRig rig;
  RequestCells cells = fresh_cells();
  base::Channel<InputEvent> input = base::make_channel<InputEvent>();
  int av1_decoders = 1;
  base::testing::FakeClock clock;
  const base::Clock* thread_clock = &base::system_clock();

  void use_fake_clock() { thread_clock = &clock; }

  InputControlContext context() {
    return InputControlContext{.queue = rig.queue(),
                               .cipher = rig.viewer_cipher(),
                               .input = std::move(input.receiver),
                               .hello_name = "operator",
                               .hello_detail = "viewer",
                               .hello_value = 7,
                               .cells = cells,
                               .count_av1_decoders = [n = av1_decoders] { return n; },
                               .clock = thread_clock};
  }
  WireMessage hello() const { return control_msg(ControlMsg::Hello{7, "operator", "viewer"}); }

  // Queues `events`, closes the channel and runs the thread's body to its end on this thread;
  // returns what it sent after the opening announcement.
  std::vector<WireMessage> run_batch(const std::vector<InputEvent>& events) {
    for (const auto& e : events) input.sender.send(e);
    input.sender.reset();
    run_input_control_thread(context());
    auto wire = rig.wire();
    EXPECT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[0], hello());
    wire.erase(wire.begin(), wire.begin() + 2);
    return wire;
  }
};

TEST(InputControl, MovesAreMergedPerBatchAndOtherEventsKeepTheirOrder) {
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
    std::vector<WireMessage> sent;
  };
  std::vector<InputEvent> ten_moves;
  for (int i = 0; i < 10; ++i) ten_moves.push_back(InputEvent::mouse_move(0.1f * i, 0.5f));
  const std::vector<Case> cases = {
      {"ten moves make one", ten_moves, {input_msg(InputEvent::mouse_move(0.1f * 9, 0.5f))}},
      {"relative moves that cancel send nothing",
       {InputEvent::relative_move(3, 4), InputEvent::relative_move(-3, -4)},
       {}},
      {"move, key, move keep their order",
       {InputEvent::mouse_move(0.1f, 0.2f), InputEvent::key_down(65),
        InputEvent::mouse_move(0.3f, 0.4f)},
       {input_msg(InputEvent::mouse_move(0.1f, 0.2f)), input_msg(InputEvent::key_down(65)),
        input_msg(InputEvent::mouse_move(0.3f, 0.4f))}},
      {"relative movement goes before the absolute position",
       {InputEvent::mouse_move(0.5f, 0.5f), InputEvent::relative_move(2, 0),
        InputEvent::relative_move(3, -1), InputEvent::wake()},
       {input_msg(InputEvent::relative_move(5, -1)),
        input_msg(InputEvent::mouse_move(0.5f, 0.5f))}},
      {"relative sums wrap at 32 bits",
       {InputEvent::relative_move(INT32_MAX, 0), InputEvent::relative_move(2, 0)},
       {input_msg(InputEvent::relative_move(INT32_MIN + 1, 0))}},
      {"a wake alone sends nothing", {InputEvent::wake()}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputBench bench;
    EXPECT_EQ(bench.run_batch(c.events), c.sent);
  }
}

TEST(InputControl, RequestCellsAreSentOnceInTableOrder) {
  InputBench bench;
  RequestCells& c = bench.cells;
  c.keyframe_request->store(true);
  c.bitrate_request->store(1'000'000);
  c.bitrate_request->store(2'500'000);  // written twice: the later value, once
  c.fps_request->store(70'000);
  c.sas_request->store(true);
  c.end_request->store(true);
  c.monitor_request->store(2);
  c.thumbnail_request->store(280);
  c.audio_request->store(2);
  c.gaming_request->store(1);
  c.curtain_request->set(CurtainRequest{1, std::string("잠시만요")});
  auto sent = bench.run_batch({InputEvent::wake()});
  const std::vector<WireMessage> expected = {
      control_msg(ControlMsg::RequestKeyframe{}),
      control_msg(ControlMsg::SetBitrate{2'500'000}),
      control_msg(ControlMsg::SetFps{4464}),
      control_msg(ControlMsg::SendSas{}),
      control_msg(ControlMsg::SessionEnd{}),
      control_msg(ControlMsg::SelectMonitor{2}),
      control_msg(ControlMsg::RequestThumbnails{280}),
      control_msg(ControlMsg::SetAudio{false}),
      control_msg(ControlMsg::SetGamingMode{true}),
      control_msg(ControlMsg::SetCurtain{true, "잠시만요"}),
  };
  EXPECT_EQ(sent, expected);  // the second poll, at the end, finds every cell empty
  EXPECT_EQ(c.monitor_request->load(), -1);
  EXPECT_EQ(c.audio_request->load(), -1);
  EXPECT_EQ(c.curtain_request->copy().enabled, 1);
  EXPECT_FALSE(c.curtain_request->copy().notice);
}

TEST(InputControl, EmptyTriStatesSendNothingAndAudioZeroSwitchesOff) {
  InputBench bench;
  bench.cells.audio_request->store(0);
  bench.cells.curtain_request->set(CurtainRequest{1, std::nullopt});  // no notice: not pending
  EXPECT_EQ(bench.run_batch({InputEvent::wake()}),
            std::vector<WireMessage>{control_msg(ControlMsg::SetAudio{false})});
}

TEST(InputControl, Av1SupportFollowsTheFlagOnlyWhenADecoderExists) {
  for (int decoders : {0, 1}) {
    SCOPED_TRACE(decoders);
    InputBench bench;
    bench.av1_decoders = decoders;
    auto av1_off = bench.cells.av1_off;
    std::thread t(run_input_control_thread, bench.context());
    EXPECT_EQ(bench.rig.next_wire(2s), bench.hello());
    EXPECT_EQ(bench.rig.next_wire(2s), control_msg(ControlMsg::Av1Support{decoders == 1}));
    av1_off->store(true);
    bench.input.sender.send(InputEvent::wake());
    if (decoders == 1) {
      EXPECT_EQ(bench.rig.next_wire(2s), control_msg(ControlMsg::Av1Support{false}));
    }
    bench.input.sender.reset();
    t.join();
    EXPECT_TRUE(bench.rig.wire().empty());
  }
}

TEST(InputControl, Av1OffAtStartAnnouncesNoAv1EvenWithADecoder) {
  InputBench bench;
  bench.cells = fresh_cells(true);
  bench.input.sender.reset();
  run_input_control_thread(bench.context());
  auto wire = bench.rig.wire();
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_EQ(wire[1], control_msg(ControlMsg::Av1Support{false}));
}

// On a fake clock the bounds are exact: a request followed by a wake-up goes out with no time
// passing. Idle, the thread sleeps until the next keep-alive is due: a request stored without
// a wake-up waits for it (every writer of a cell wakes the thread, so none is left that long).
TEST(InputControl, AWakeSendsARequestAtOnceAndTheThreadSleepsUntilTheKeepAlive) {
  InputBench bench;
  bench.use_fake_clock();
  auto bitrate = bench.cells.bitrate_request;
  std::thread t(run_input_control_thread, bench.context());
  EXPECT_TRUE(bench.rig.next_wire(5s));
  EXPECT_TRUE(bench.rig.next_wire(5s));
  EXPECT_TRUE(bench.clock.wait_for_waiters(1));
  bench.clock.advance(30ms);
  EXPECT_TRUE(bench.clock.wait_for_waiters(1));

  bitrate->store(1000);
  const auto woken_at = bench.clock.steady_now();
  bench.input.sender.send(InputEvent::wake());
  EXPECT_EQ(bench.rig.next_wire(5s), control_msg(ControlMsg::SetBitrate{1000}));
  EXPECT_EQ(bench.clock.steady_now(), woken_at);

  bitrate->store(2000);
  EXPECT_TRUE(bench.clock.wait_for_waiters(1));
  bench.clock.advance(kKeepAliveAfter - 30ms - 1ms);  // 499 ms after the announcement
  EXPECT_TRUE(bench.clock.wait_for_waiters(1));
  EXPECT_TRUE(bench.rig.wire().empty());
  bench.clock.advance(1ms);
  EXPECT_EQ(bench.rig.next_wire(5s), control_msg(ControlMsg::SetBitrate{2000}));
  EXPECT_EQ(bench.rig.next_wire(5s), kKeepAlive);

  bench.input.sender.reset();
  t.join();
}

// A request stored while the thread reads a batch of input, after it looked at the cells for
// that batch, goes out with the batch: its wake-up came inside the batch. The thread is held
// inside its look at the cells (on the curtain cell's lock, the last one) while the end is
// stored and woken for; on a fake clock nothing else would send it.
TEST(InputControl, ARequestStoredWhileABatchIsReadGoesOutWithTheBatch) {
  InputBench bench;
  bench.use_fake_clock();
  RequestCells& c = bench.cells;
  std::thread t(run_input_control_thread, bench.context());
  EXPECT_EQ(bench.rig.next_wire(5s), bench.hello());
  EXPECT_TRUE(bench.rig.next_wire(5s));
  ASSERT_TRUE(bench.clock.wait_for_waiters(1));

  c.gaming_request->store(1);  // the cell read just before the curtain's
  c.curtain_request->with([&](CurtainRequest&) {
    bench.input.sender.send(InputEvent::key_up(0xA2));
    for (int i = 0; i < 5000 && c.gaming_request->load() != -1; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(c.gaming_request->load(), -1) << "the thread never looked at the cells";
    c.end_request->store(true);
    bench.input.sender.send(InputEvent::wake());
  });
  EXPECT_EQ(bench.rig.next_wire(5s), control_msg(ControlMsg::SetGamingMode{true}));
  EXPECT_EQ(bench.rig.next_wire(5s), input_msg(InputEvent::key_up(0xA2)));
  EXPECT_EQ(bench.rig.next_wire(5s), control_msg(ControlMsg::SessionEnd{}))
      << "the end waits for the next keep-alive";

  bench.input.sender.reset();
  t.join();
}

// The exit sends its releases, then asks for the session's end: the end goes after every one of
// them, the first included (the thread takes it from the channel before it finds the end), and
// no input follows the end.
TEST(InputControl, TheSessionsEndGoesAfterEveryInputSentBeforeIt) {
  InputBench bench;
  bench.cells.end_request->store(true);
  const std::vector<InputEvent> releases = {InputEvent::key_up(0xA2), InputEvent::key_up(0xA0),
                                            InputEvent::mouse_move(0.5f, 0.5f),
                                            InputEvent::mouse_up(0, 0.5f, 0.5f)};
  std::vector<WireMessage> want;
  for (const auto& e : releases) want.push_back(input_msg(e));
  want.push_back(control_msg(ControlMsg::SessionEnd{}));
  EXPECT_EQ(bench.run_batch(releases), want);
}

// A flush mark passes only once every event sent before it was taken is on the stream: the
// wait for it ends with those keys already queued, in their order. Many rounds of one to five
// keys, so that the mark is taken with the thread at different points (asleep, or still busy with
// the round before).
TEST(InputControl, AFlushMarkPassesOnlyOnceTheEventsSentBeforeItAreQueued) {
  InputBench bench;
  const auto flush = std::make_shared<InputFlush>();
  bench.cells.input_flush = flush;
  std::thread t(run_input_control_thread, bench.context());
  for (int round = 0; round < 300; ++round) {
    const int keys = 1 + round % 5;
    for (int i = 0; i < keys; ++i) {
      bench.input.sender.send(InputEvent::key_down(static_cast<std::uint16_t>(0x41 + i)));
    }
    const std::uint64_t mark = flush->mark();
    bench.input.sender.send(InputEvent::wake());
    ASSERT_TRUE(flush->wait(mark, std::chrono::steady_clock::now() + 5s)) << "round " << round;
    std::vector<WireMessage> inputs;
    for (auto& m : bench.rig.wire()) {
      if (m.kind == 1) inputs.push_back(std::move(m));
    }
    std::vector<WireMessage> want;
    for (int i = 0; i < keys; ++i) {
      want.push_back(input_msg(InputEvent::key_down(static_cast<std::uint16_t>(0x41 + i))));
    }
    ASSERT_EQ(inputs, want) << "round " << round;
  }
  bench.input.sender.reset();
  t.join();
}

// Idle keep-alives leave every 500 ms from the announcement, input in between or not; the first
// five are followed by the announcement. The clock moves in 10 ms steps and a key comes at
// 1130 ms.
TEST(InputControl, IdleKeepAlivesEvery500MsTheFirstFiveWithTheAnnouncement) {
  InputBench bench;
  bench.use_fake_clock();
  std::thread t(run_input_control_thread, bench.context());
  const auto start = bench.clock.steady_now();
  std::vector<std::pair<std::chrono::milliseconds, WireMessage>> got;
  auto take_wire = [&] {
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(bench.clock.steady_now() - start);
    for (auto& m : bench.rig.wire()) got.emplace_back(at, std::move(m));
  };
  EXPECT_TRUE(bench.clock.wait_for_waiters(1));
  take_wire();
  for (auto at = 10ms; at <= 3800ms; at += 10ms) {
    bench.clock.advance(10ms);
    if (at == 1130ms) {
      bench.input.sender.send(InputEvent::key_down(65));
      EXPECT_EQ(bench.rig.next_wire(5s), input_msg(InputEvent::key_down(65)));
    }
    ASSERT_TRUE(bench.clock.wait_for_waiters(1)) << at.count();
    take_wire();
  }
  bench.input.sender.reset();
  t.join();

  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].first, 0ms);
  EXPECT_EQ(got[0].second, bench.hello());
  std::vector<std::chrono::milliseconds> keepalives;
  std::size_t announced_after = 0;
  for (std::size_t i = 2; i < got.size(); ++i) {
    if (got[i].second != kKeepAlive) continue;
    keepalives.push_back(got[i].first);
    const bool followed = i + 2 < got.size() && got[i + 1].second == bench.hello() &&
                          got[i + 2].second == control_msg(ControlMsg::Av1Support{true}) &&
                          got[i + 2].first == got[i].first;
    if (keepalives.size() <= 5) {
      EXPECT_TRUE(followed) << "keep-alive " << keepalives.size();
      announced_after += followed;
    } else {
      EXPECT_FALSE(i + 1 < got.size() && got[i + 1].second == bench.hello());
    }
  }
  const std::vector<std::chrono::milliseconds> expected = {500ms,  1000ms, 1500ms, 2000ms,
                                                           2500ms, 3000ms, 3500ms};
  EXPECT_EQ(keepalives, expected);
  EXPECT_EQ(announced_after, 5u);
}

}  // namespace
}  // namespace quonvel::viewer::pipeline
