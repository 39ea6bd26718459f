#include <gtest/gtest.h>

#include <thread>

#include "base/testing/fake_clock.h"
#include "base/testing/thread_names.h"
#include "base/testing/wait_until.h"
#include "platform/clipboard_backend.h"
#include "protocol/chat_msg.h"
#include "protocol/clip_msg.h"
#include "protocol/file_msg.h"
#include "viewer/pipeline/receive_thread.h"
#include "viewer/pipeline/session_handle.h"
#include "viewer/pipeline/testing/fake_decoders.h"
#include "viewer/pipeline/testing/session_rig.h"
#include "viewer/pipeline/testing/session_threads.h"

namespace quonvel::viewer::pipeline {
namespace {

using namespace std::chrono_literals;
using protocol::AppMessageKind;
using SteadyClock = std::chrono::steady_clock;

using testing::kSessionThreads;

int running(const std::string& name) { return base::testing::threads_named(name); }

using base::testing::wait_until;

PipelineDeps test_deps() {
  PipelineDeps deps;
  deps.create_decoder = testing::FakeDecoders::factory(std::make_shared<testing::FakeDecoders>());
  deps.count_av1_decoders = [] { return 0; };
  deps.open_audio = []() -> std::expected<std::unique_ptr<codec::AudioOutput>, codec::AudioError> {
    return std::unexpected(codec::AudioError{"no sound in tests"});
  };
  return deps;
}

PipelineParams test_params() {
  return PipelineParams{
      .hello_name = "op", .hello_detail = "test", .width = 640, .height = 360, .fps = 30};
}

// The session's threads run on a fake clock that never moves, so every end below comes from a
// channel's disconnection and none from a wait running out: dropping the handle ends the
// chat sender, the send pump, the file command forwarder and the input/control thread with no
// time passing (the latter within its 80 ms wait); the rest end only with the KCP driver.
TEST(SessionPipeline, DroppingTheHandleEndsTheThreadsInTheirOrder) {
  testing::SessionRig rig;
  base::testing::FakeClock clock;
  PipelineDeps deps = test_deps();
  deps.clock = &clock;
  auto view = std::make_shared<SharedViewState>(new_session_view_state());
  std::optional<SessionHandle> handle = start_session_pipeline(
      test_params(), rig.queue(), rig.take_incoming(), rig.viewer_cipher(), view, deps);
  ASSERT_TRUE(wait_until([] {
    for (const auto& n : kSessionThreads) {
      if (running(n) != 1) return false;
    }
    return true;
  })) << "not all nine threads started";
  ASSERT_TRUE(clock.wait_for_waiters(1));  // the input/control thread waits for input
  const auto dropped = clock.steady_now();

  handle.reset();
  EXPECT_TRUE(wait_until([] {
    return running("chat-sender") == 0 && running("send-pump") == 0 &&
           running("file-cmd-fwd") == 0 && running("input-control") == 0;
  }));
  EXPECT_EQ(clock.steady_now(), dropped);
  // The receive thread still holds a file reply sender, so the reply forwarder and the file
  // client stay; so do the clipboard and audio threads it feeds.
  std::this_thread::sleep_for(200ms);
  for (const char* n : {"session-recv", "file-reply-fwd", "file-client", "clipboard", "audio"}) {
    EXPECT_EQ(running(n), 1) << n;
  }

  rig.end_incoming();  // the KCP driver's end
  EXPECT_TRUE(wait_until([] {
    for (const auto& n : kSessionThreads) {
      if (running(n) != 0) return false;
    }
    return true;
  }));
  for (const auto& n : kSessionThreads) EXPECT_EQ(running(n), 0) << n;
}

TEST(SessionPipeline, AStartedSessionAnnouncesItselfAndCarriesChatBothWays) {
  testing::SessionRig rig;
  auto view = std::make_shared<SharedViewState>(new_session_view_state());
  const auto before = SteadyClock::now();
  SessionHandle h = start_session_pipeline(test_params(), rig.queue(), rig.take_incoming(),
                                           rig.viewer_cipher(), view, test_deps());
  // Until the first frame, frame_received_at is the start time.
  EXPECT_GE(h.frame_received_at->copy(), before);
  EXPECT_LE(h.frame_received_at->copy(), SteadyClock::now());

  auto hello = rig.next_wire(5s);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, 3);
  h.chat_tx.send("hello there");
  rig.send(AppMessageKind::Chat,
           protocol::encode_chat_msg(protocol::ChatMsg::Text{9, "hi from the remote side"}));
  bool saw_chat = false, saw_ack = false;
  const auto end = SteadyClock::now() + 5s;
  while ((!saw_chat || !saw_ack) && SteadyClock::now() < end) {
    auto m = rig.next_wire(100ms);
    if (!m || m->kind != 4) continue;
    auto chat = protocol::decode_chat_msg(m->payload);
    ASSERT_TRUE(chat);
    if (chat->value == protocol::ChatMsg::Variant(protocol::ChatMsg::Text{1, "hello there"})) {
      saw_chat = true;
    }
    if (chat->value == protocol::ChatMsg::Variant(protocol::ChatMsg::Ack{9})) saw_ack = true;
  }
  EXPECT_TRUE(saw_chat);
  EXPECT_TRUE(saw_ack);
  EXPECT_TRUE(wait_until([&] { return h.chat_inbox->copy().size() == 1; }, 2s));
  EXPECT_EQ(h.chat_inbox->take(), std::vector<std::string>{"hi from the remote side"});
  rig.end_incoming();
}

protocol::Bytes bytes(std::string_view s) { return protocol::Bytes(s.begin(), s.end()); }

// The default thread bodies are the real file client and clipboard thread: a file command goes
// out as a file message, and with sharing on the clipboard travels both ways through the
// clipboard the App passed in.
TEST(SessionPipeline, TheFileClientAndClipboardThreadsAreTheRealOnes) {
  testing::SessionRig rig;
  auto view = std::make_shared<SharedViewState>(new_session_view_state());
  auto clipboard = std::make_shared<platform::MemoryClipboard>();
  PipelineParams params = test_params();
  params.clipboard = clipboard;
  SessionHandle h = start_session_pipeline(std::move(params), rig.queue(), rig.take_incoming(),
                                           rig.viewer_cipher(), view, test_deps());
  h.clip_sharing_active->store(true);

  h.file_cmd_tx.send(filexfer::FileCmd{filexfer::FileCmd::ShowDrives{}});
  rig.send(
      AppMessageKind::Clip,
      protocol::encode_clip_msg(protocol::ClipMsg{protocol::ClipMsg::Text{bytes("from peer")}}));
  EXPECT_TRUE(wait_until(
      [&] {
        auto text = clipboard->get_text();
        return text && *text == "from peer";
      },
      5s));
  // The operator copies at once: the thread absorbs only its own write, never this copy.
  ASSERT_TRUE(clipboard->set_text("from here"));

  bool saw_drives = false, saw_text = false;
  const auto end = SteadyClock::now() + 5s;
  while ((!saw_drives || !saw_text) && SteadyClock::now() < end) {
    auto m = rig.next_wire(100ms);
    if (!m) continue;
    if (m->kind == static_cast<std::uint8_t>(AppMessageKind::File)) {
      auto msg = protocol::decode_file_msg(m->payload);
      ASSERT_TRUE(msg);
      saw_drives |= std::holds_alternative<protocol::FileMsg::ListDrives>(msg->body);
    }
    if (m->kind == static_cast<std::uint8_t>(AppMessageKind::Clip)) {
      auto msg = protocol::decode_clip_msg(m->payload);
      ASSERT_TRUE(msg);
      saw_text |= msg->body == protocol::ClipMsg::Body(protocol::ClipMsg::Text{bytes("from here")});
    }
  }
  EXPECT_TRUE(saw_drives);
  EXPECT_TRUE(saw_text);
  rig.end_incoming();
}

}  // namespace
}  // namespace quonvel::viewer::pipeline
