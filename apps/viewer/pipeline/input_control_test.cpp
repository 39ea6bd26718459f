#include "viewer/pipeline/input_control.h"

#include <gtest/gtest.h>

#include <thread>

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
using SteadyClock = std::chrono::steady_clock;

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

  InputControlContext context() {
    return InputControlContext{.queue = rig.queue(),
                               .cipher = rig.viewer_cipher(),
                               .input = std::move(input.receiver),
                               .hello_name = "operator",
                               .hello_detail = "viewer",
                               .hello_value = 7,
                               .cells = cells,
                               .count_av1_decoders = [n = av1_decoders] { return n; }};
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

TEST(InputControl, AWakeSendsARequestAtOnceAndWithoutOneItLeavesWithinTheWait) {
  InputBench bench;
  auto bitrate = bench.cells.bitrate_request;
  std::thread t(run_input_control_thread, bench.context());
  ASSERT_TRUE(bench.rig.next_wire(2s));
  ASSERT_TRUE(bench.rig.next_wire(2s));
  std::this_thread::sleep_for(30ms);

  bitrate->store(1000);
  auto start = SteadyClock::now();
  bench.input.sender.send(InputEvent::wake());
  EXPECT_EQ(bench.rig.next_wire(2s), control_msg(ControlMsg::SetBitrate{1000}));
  const auto woken = SteadyClock::now() - start;

  bitrate->store(2000);
  start = SteadyClock::now();
  EXPECT_EQ(bench.rig.next_wire(2s), control_msg(ControlMsg::SetBitrate{2000}));
  const auto polled = SteadyClock::now() - start;

  bench.input.sender.reset();
  t.join();
  // Wide margins for a loaded machine: the wake is immediate, the poll at most one wait.
  EXPECT_LT(woken, 40ms);
  EXPECT_LT(polled, kInputWait + 60ms);
}

TEST(InputControl, IdleKeepAlivesEveryHalfSecondTheFirstFiveWithTheAnnouncement) {
  InputBench bench;
  std::thread t(run_input_control_thread, bench.context());
  std::vector<std::pair<SteadyClock::time_point, WireMessage>> got;
  const auto end = SteadyClock::now() + 3800ms;
  while (SteadyClock::now() < end) {
    if (auto m = bench.rig.next_wire(50ms)) got.emplace_back(SteadyClock::now(), *m);
  }
  bench.input.sender.reset();
  t.join();

  std::vector<SteadyClock::time_point> keepalives;
  std::size_t announced_after = 0;
  for (std::size_t i = 2; i < got.size(); ++i) {
    if (got[i].second != kKeepAlive) continue;
    keepalives.push_back(got[i].first);
    const bool followed =
        i + 2 < got.size() && got[i + 1].second == bench.hello() &&
        got[i + 2].second.payload == protocol::encode_control_msg(ControlMsg::Av1Support{true});
    if (keepalives.size() <= 5) {
      EXPECT_TRUE(followed) << "keep-alive " << keepalives.size();
      announced_after += followed;
    } else {
      EXPECT_FALSE(i + 1 < got.size() && got[i + 1].second == bench.hello());
    }
  }
  ASSERT_GE(keepalives.size(), 6u);
  EXPECT_EQ(announced_after, 5u);
  for (std::size_t i = 1; i < keepalives.size(); ++i) {
    const auto gap = keepalives[i] - keepalives[i - 1];
    EXPECT_GE(gap, 450ms);  // stamped on arrival here, so a little early is possible
    EXPECT_LE(gap, 700ms);
  }
}

}  // namespace
}  // namespace quonvel::viewer::pipeline
