// What a session's end cut off: the notice's text, and when and where the App tells it.

#include "viewer/app/transfer_cut_off.h"

#include <gtest/gtest.h>

#include "viewer/app/session_supervision.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/app/worker_results.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr std::uint64_t kMiB = 1 << 20;

TEST(CutOffNotice, OneLineForEachKindOfTransferCutOff) {
  struct Case {
    const char* what;
    CutOffTransfers cut;
    std::optional<std::string> notice;
  };
  const gui::ClipTransferSnapshot sending{3 * kMiB, kMiB, 2, 7, true, true};
  const gui::ClipTransferSnapshot awaited{0, 0, 0, 8, true, false};
  const Case cases[] = {
      {"nothing under way", {}, std::nullopt},
      {"one download",
       {{Names{"big.bin"}, {}}, 0, std::nullopt},
       "연결이 끊겨 'big.bin'을(를) 다 받지 못했습니다."},
      {"three downloads",
       {{Names{"a.bin", "b.bin", "c.bin"}, {}}, 0, std::nullopt},
       "연결이 끊겨 'a.bin' 외 2개 파일을 다 받지 못했습니다."},
      {"an upload and two waiting",
       {{{}, Names{"u.txt"}}, 2, std::nullopt},
       "연결이 끊겨 'u.txt' 외 2개 파일을 다 보내지 못했습니다."},
      {"uploads waiting between two",
       {{}, 3, std::nullopt},
       "연결이 끊겨 파일 3개를 다 보내지 못했습니다."},
      {"a clipboard set being sent",
       {{}, 0, sending},
       "연결이 끊겨 클립보드 파일 2개(1.0 / 3.0 MB)를 다 보내지 못했습니다."},
      {"a clipboard set awaited", {{}, 0, awaited}, "연결이 끊겨 클립보드 파일을 받지 못했습니다."},
      {"a download and the clipboard",
       {{Names{"big.bin"}, {}}, 0, sending},
       "연결이 끊겨 'big.bin'을(를) 다 받지 못했습니다.\n"
       "연결이 끊겨 클립보드 파일 2개(1.0 / 3.0 MB)를 다 보내지 못했습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cut_off_notice(c.cut), c.notice);
  }
}

class CutOff : public testing::HeadlessAppTest {
 protected:
  CutOff() : HeadlessAppTest(AppConfig{"127.0.0.1", 9, 9}) {
    app_->first_redraw_done = true;
    app_->helper_started = true;  // no keyboard helper process in a test
  }

  // A session of bare cells, as a connection hands one over.
  ConnectedSession bare_session() {
    ConnectedSession s;
    s.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
    s.handle.file_state = std::make_shared<filexfer::FileTransferState>();
    s.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    s.stop = std::make_shared<transport::KcpStop>();
    s.last_receive = std::make_shared<transport::LastReceive>(clock_.steady_now());
    return s;
  }

  // The open session's file manager downloads big.bin and its clipboard panel shows a set of
  // two files being sent; then the peer falls silent for longer than the limit.
  void lose_session_during_transfers() {
    app_->session = bare_session();
    app_->screen = ScreenState::Session{};
    auto& handle = app_->session->handle;
    {
      std::lock_guard lock(handle.file_state->mutex);
      handle.file_state->unfinished.downloads = {"big.bin"};
    }
    {
      std::lock_guard lock(handle.clip_shared->status_mutex);
      handle.clip_shared->status = clipfiles::ClipTransferStatus{3 * kMiB, kMiB, 2, 7, true, true};
    }
    app_->received_any = true;
    clock_.advance(kSilenceLimit + 1ms);
    app_->supervise_session_early();
    ASSERT_FALSE(app_->session.has_value()) << "the silence did not end the session";
  }

  std::optional<std::string> toast() const { return app_->ui.toast.text; }

  static constexpr const char* kBoth =
      "연결이 끊겨 'big.bin'을(를) 다 받지 못했습니다.\n"
      "연결이 끊겨 클립보드 파일 2개(1.0 / 3.0 MB)를 다 보내지 못했습니다.";
};

// A registered PC reached again: nothing is said while the reconnection runs (the new session's
// screen starts afresh and would wipe it), then the reconnected session tells it, once.
TEST_F(CutOff, ARegisteredPcReachedAgainTellsItInTheNewSession) {
  app_->device_session = true;
  app_->reconnect_device = "PC-1";
  lose_session_during_transfers();
  ASSERT_TRUE(app_->reconnection_pending());
  app_->supervise_session_early();
  EXPECT_FALSE(toast());

  apply_connected_session(*app_, bare_session());
  app_->supervise_session_early();
  EXPECT_EQ(toast(), kBoth);
  EXPECT_EQ(app_->ui.toast.expires, clock_.steady_now() + gui::kToastLongDuration);
  app_->ui.toast.text.reset();
  app_->supervise_session_early();
  EXPECT_FALSE(toast()) << "told twice";
}

// A phone reached again has its own toast; what was cut off follows it on the next line.
TEST_F(CutOff, APhoneReachedAgainKeepsItsOwnToastAbove) {
  app_->session = bare_session();
  app_->screen = ScreenState::Session{};
  {
    auto& files = *app_->session->handle.file_state;
    std::lock_guard lock(files.mutex);
    files.unfinished.uploads = {"photo.jpg"};
  }
  end_session(*app_);
  app_->screen = ScreenState::Waiting{};
  app_->mobile_reconnect_deadline = clock_.steady_now() + 60s;
  apply_connected_session(*app_, bare_session());
  app_->supervise_session_early();
  EXPECT_EQ(toast(),
            "휴대폰과 다시 연결되었습니다.\n연결이 끊겨 'photo.jpg'을(를) 다 보내지 못했습니다.");
}

// A session lost for good lands on the sign-in card, which shows no toast: the console after
// the next sign-in tells it. A clipboard set the operator had cancelled is not named.
TEST_F(CutOff, ASessionLostForGoodIsToldOnTheConsole) {
  app_->clip_cancelled_gen = 7;
  lose_session_during_transfers();
  EXPECT_TRUE(app_->screen.is<ScreenState::LoginMessage>());
  app_->supervise_session_early();
  EXPECT_FALSE(toast());
  app_->screen = ScreenState::Console{};
  app_->supervise_session_early();
  EXPECT_EQ(toast(), "연결이 끊겨 'big.bin'을(를) 다 받지 못했습니다.");
}

}  // namespace
}  // namespace quonvel::viewer::app
