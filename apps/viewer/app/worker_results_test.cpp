// Applying worker results: the toast tables, the device order, login and connection events,
// the recorder's status and the folder picker.

#include "viewer/app/worker_results.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/settings_files.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using client_core::DeviceEntry;
using client_core::WakeReply;

// Each pair of wake status and route maps to one fixed text. The relay's name, when present even
// as an empty string, is quoted into the text; a missing name gives the short message; and any
// pair without its own text, including a status that differs only in letter case, falls back to
// showing the raw status.
TEST(WorkerResultTexts, Wake) {
  struct Case {
    WakeOutcome outcome;
    const char* text;
  } cases[] = {
      {WakeReply{"sent", "relay", "사무실 PC"},
       "같은 네트워크의 '사무실 PC'을(를) 통해 신호를 보냈습니다."},
      {WakeReply{"sent", "relay", ""}, "같은 네트워크의 ''을(를) 통해 신호를 보냈습니다."},
      {WakeReply{"sent", "relay", std::nullopt}, "신호를 보냈습니다."},
      {WakeReply{"no_relay", "relay", std::nullopt},
       "이 네트워크에 신호를 보낼 수 있는 켜진 PC가 없습니다."},
      {WakeReply{"no_relay", "router", std::nullopt}, "결과: no_relay"},
      {WakeReply{"sent", "router", std::nullopt},
       "대상으로 신호를 전달했습니다. 켜지지 않으면 공유기 포트포워딩 설정을 확인하세요."},
      {WakeReply{"no_endpoint", "router", std::nullopt},
       "공유기 정보(공인IP/포트)가 등록되지 않았습니다."},
      {WakeReply{"no_endpoint", "relay", std::nullopt}, "결과: no_endpoint"},
      {WakeReply{"unknown_mac", "relay", std::nullopt},
       "이 PC의 네트워크 정보가 없어 깨울 수 없습니다 (한 번 정상 연결 후 가능)."},
      {WakeReply{"Sent", "relay", std::nullopt}, "결과: Sent"},
      {std::unexpected(std::string("signaling: ws closed")), "깨우기 실패: signaling: ws closed"},
  };
  // A worker error is not mapped by content: its text is appended after the failure prefix as it
  // stands.
  for (const auto& c : cases) EXPECT_EQ(wake_outcome_text(c.outcome), c.text);
}

// Success and the known rejection strings each have their own text, and any other error is shown
// after a prefix. The two functions share a result type but not their tables.
TEST(WorkerResultTexts, RemoveAndRename) {
  using R = DeviceOpResult;
  EXPECT_EQ(remove_result_text(R{}), "목록에서 삭제했습니다.");
  // An error carrying both online and not_found gets the online text, so the online case is the
  // one the mapping picks here.
  EXPECT_EQ(remove_result_text(std::unexpected(std::string("rejected: online / not_found"))),
            "접속 중인 PC는 삭제할 수 없습니다. 먼저 PC를 끄거나 연결을 종료하세요.");
  EXPECT_EQ(remove_result_text(std::unexpected(std::string("rejected: not_found"))),
            "이미 삭제된 항목입니다.");
  EXPECT_EQ(remove_result_text(std::unexpected(std::string("x"))), "삭제 실패: x");
  EXPECT_EQ(rename_result_text(R{}), "이름을 바꿨습니다.");
  EXPECT_EQ(rename_result_text(std::unexpected(std::string("rejected: not_found"))),
            "대상 PC를 찾을 수 없습니다.");
  // An online rejection has no special text for rename, unlike remove, and falls through to the
  // generic prefix.
  EXPECT_EQ(rename_result_text(std::unexpected(std::string("rejected: online"))),
            "이름 변경 실패: rejected: online");
}

// The comparison is on raw bytes with no case folding or locale, so sort_devices gives the same
// order on every system.
TEST(WorkerResultTexts, DeviceOrder) {
  auto entry = [](const char* id, const char* alias) {
    DeviceEntry e;
    e.device_id = id;
    e.alias = alias;
    return e;
  };
  std::vector<DeviceEntry> devices{entry("d5", "PC-2"),   entry("d9", "PC"), entry("d1", "나 PC"),
                                   entry("d4", "Office"), entry("d2", "PC"), entry("d3", "가 PC"),
                                   entry("d0", "pc")};
  // Office precedes PC because O is below P, and PC is a prefix of PC-2, so it comes first. The
  // two PC entries tie and fall back to d2 before d9. Lowercase pc follows every uppercase alias,
  // and the Korean aliases, whose UTF-8 bytes are all above the ASCII range, go last.
  sort_devices(devices);
  std::vector<std::string> order;
  for (const auto& d : devices) order.push_back(d.device_id);
  // Upper case before lower case, a prefix first, ties by identifier, Korean by bytes last.
  EXPECT_EQ(order, (std::vector<std::string>{"d4", "d2", "d9", "d5", "d0", "d3", "d1"}));
}

// Each test gets a fresh App on a fake clock, with XDG_CONFIG_HOME set to a temporary directory
// before the App is built, so any settings the drain writes land there and not in the user's home.
class Drains : public ::testing::Test {
 protected:
  Drains() {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    app_ = std::make_unique<App>(clock_, AppConfig{});
  }
  // Unsetting here keeps the variable from outliving this test's temporary directory for later
  // tests in the same process.
  ~Drains() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // Time moves only when the fake clock is advanced, so expiry times can be compared exactly, as
  // the recorder test does.
  Instant now() const { return clock_.steady_now(); }
  std::optional<std::string> toast() const { return app_->ui.toast.text; }

  base::testing::TempDir config_;
  base::testing::FakeClock clock_;
  std::unique_ptr<App> app_;
};

TEST_F(Drains, ConsoleActionsToastAndAskForTheListAgain) {
  auto wake = base::make_channel<WakeOutcome>();
  app_->wake_rx = std::move(wake.receiver);
  app_->device_list_requested_at = now();
  // With nothing sent, the drain reports no change and leaves both the receiver and the pending
  // list-request time in place.
  EXPECT_FALSE(drain_worker_results(*app_));
  EXPECT_TRUE(app_->wake_rx.has_value());
  EXPECT_TRUE(app_->device_list_requested_at.has_value());
  wake.sender.send(WakeReply{"sent", "relay", std::nullopt});
  drain_worker_results(*app_);
  EXPECT_FALSE(app_->wake_rx.has_value());
  EXPECT_EQ(toast(), "신호를 보냈습니다.");
  // A wake result removes its receiver, sets the toast and clears the time of the last list
  // request, which the test name reads as asking for the list again.
  EXPECT_FALSE(app_->device_list_requested_at.has_value());

  // Rename comes after remove in the same turn, so its toast is the one left.
  auto remove = base::make_channel<DeviceOpResult>();
  auto rename = base::make_channel<DeviceOpResult>();
  app_->remove_rx = std::move(remove.receiver);
  app_->rename_rx = std::move(rename.receiver);
  remove.sender.send({});
  rename.sender.send(std::unexpected(std::string("rejected: not_found")));
  drain_worker_results(*app_);
  EXPECT_EQ(toast(), "대상 PC를 찾을 수 없습니다.");
  // Each console action receiver is dropped once its one result is applied, whatever that result
  // was.
  EXPECT_FALSE(app_->remove_rx || app_->rename_rx);
}

TEST_F(Drains, DeviceList) {
  auto list = base::make_channel<std::vector<DeviceEntry>>();
  app_->device_list_rx = std::move(list.receiver);
  DeviceEntry b, a;
  b.device_id = "2";
  b.alias = "B";
  a.device_id = "1";
  a.alias = "A";
  list.sender.send({b, a});
  // The list arrives as B then A and is stored sorted; a new list counts as a change.
  EXPECT_TRUE(drain_worker_results(*app_));
  ASSERT_EQ(app_->devices.size(), 2u);
  EXPECT_EQ(app_->devices[0].alias, "A");
  EXPECT_FALSE(app_->device_list_rx.has_value());

  auto silent = base::make_channel<std::vector<DeviceEntry>>();
  app_->device_list_rx = std::move(silent.receiver);
  drain_worker_results(*app_);
  EXPECT_TRUE(app_->device_list_rx.has_value());
  // Resetting the sender closes the channel without a value: the drain drops the receiver, reports
  // no change and keeps the list it already had.
  silent.sender.reset();
  EXPECT_FALSE(drain_worker_results(*app_));
  EXPECT_FALSE(app_->device_list_rx.has_value());
  EXPECT_EQ(app_->devices.size(), 2u);
}

// The console asks for the list every 3 s and for the channels in use every 5 s; an answer that
// shows what is already shown takes its receiver but asks for no pass (each pass wakes the
// software renderer's threads), and a changed one does. A power-on, removal or rename result
// shows a toast: always a pass.
TEST_F(Drains, RefreshesThatChangeNothingAskForNoPass) {
  DeviceEntry a;
  a.device_id = "1";
  a.alias = "A";
  app_->devices = {a};
  // A console screen and a login whose second field, the in-use slots, is {1, 2}, so slot
  // refreshes have something to compare against.
  app_->login_info = LoginInfo{"이름", {1, 2}, std::nullopt, 7, 3};
  app_->screen = ScreenState::Console{};
  auto online = a;
  online.online = true;
  struct Case {
    std::optional<std::vector<DeviceEntry>> list;
    std::optional<std::vector<std::uint8_t>> slots;
    bool renamed;
    bool pass;
  };
  // Each row gives a list, slots, a rename and the expected pass. The same list or the same slots,
  // alone or together, need no pass. A rename result needs one even beside an unchanged list, and
  // so do a list whose one entry turned online and slots that shrank to {2}.
  const Case cases[] = {
      {std::vector<DeviceEntry>{a}, std::nullopt, false, false},
      {std::nullopt, std::vector<std::uint8_t>{1, 2}, false, false},
      {std::vector<DeviceEntry>{a}, std::vector<std::uint8_t>{1, 2}, false, false},
      {std::vector<DeviceEntry>{a}, std::nullopt, true, true},
      {std::vector<DeviceEntry>{online}, std::nullopt, false, true},
      {std::nullopt, std::vector<std::uint8_t>{2}, false, true},
  };
  // Every case starts from the same devices and slots, so each row is judged against that state
  // and not against the previous row's result.
  for (const Case& c : cases) {
    app_->devices = {a};
    app_->login_info->in_use_slots = {1, 2};
    // The senders live until the end of the iteration, so each channel holds its one value and is
    // still open while it is drained.
    std::optional<base::Sender<std::vector<DeviceEntry>>> list_tx;
    std::optional<base::Sender<LoginEvent>> login_tx;
    std::optional<base::Sender<DeviceOpResult>> rename_tx;
    if (c.list) {
      auto list = base::make_channel<std::vector<DeviceEntry>>();
      app_->device_list_rx = std::move(list.receiver);
      list.sender.send(*c.list);
      list_tx = std::move(list.sender);
    }
    if (c.slots) {
      auto login = base::make_channel<LoginEvent>();
      app_->login_rx = std::move(login.receiver);
      login.sender.send(LoginEvent::SessionRefreshed{*c.slots});
      login_tx = std::move(login.sender);
    }
    if (c.renamed) {
      auto rename = base::make_channel<DeviceOpResult>();
      app_->rename_rx = std::move(rename.receiver);
      rename.sender.send(DeviceOpResult{});
      rename_tx = std::move(rename.sender);
    }
    EXPECT_EQ(drain_worker_results(*app_), c.pass) << c.pass << c.renamed;
    // Each receiver that had a value is removed after one drain, whether or not the value changed
    // anything.
    EXPECT_FALSE(app_->device_list_rx || app_->login_rx || app_->rename_rx);
    if (c.list) EXPECT_EQ(app_->devices, *c.list);
    if (c.slots) EXPECT_EQ(app_->login_info->in_use_slots, *c.slots);
  }
}

// Three events queued before one drain are applied in the order sent: the code request, then the
// login, then a slot refresh on top of the new login.
TEST_F(Drains, LoginEventsThatArriveTogetherApplyInOrder) {
  app_->login_id = " user ";
  app_->remember_id = true;
  app_->login_busy = true;
  app_->otp_busy = true;
  auto login = base::make_channel<LoginEvent>();
  app_->login_rx = std::move(login.receiver);
  login.sender.send(LoginEvent::OtpRequired{"u***@example.test"});
  login.sender.send(LoginEvent::LoggedIn{LoginInfo{"이름", {1}, "TOK", 42, 3}});
  login.sender.send(LoginEvent::SessionRefreshed{{2, 3}});
  // These are set after the events are queued but before the drain, which shows that the drain
  // itself empties the code and sets trust_device back to true.
  app_->otp_code = "123";
  app_->trust_device = false;
  EXPECT_TRUE(drain_worker_results(*app_));
  EXPECT_EQ(app_->masked_email, "u***@example.test");
  EXPECT_TRUE(app_->otp_code.empty());
  EXPECT_TRUE(app_->trust_device);
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Console{}));
  ASSERT_TRUE(app_->login_info.has_value());
  EXPECT_EQ(app_->login_info->user_id, 42);
  // The refresh, applied after LoggedIn in the same drain, replaces the login's {1} with {2, 3}.
  EXPECT_EQ(app_->login_info->in_use_slots, (std::vector<std::uint8_t>{2, 3}));
  EXPECT_FALSE(app_->login_busy || app_->otp_busy);
  EXPECT_FALSE(app_->login_rx.has_value());
  // With remember_id set, the login writes the settings file. It holds the remember flag, the
  // login id with its surrounding spaces trimmed, and a line with the id and the returned token.
  EXPECT_EQ(base::read_file(viewer_cfg_path()).value_or(""), "1\nuser\ntok:user:TOK");

  // A failure after a success: the login card with the gateway's text.
  auto again = base::make_channel<LoginEvent>();
  app_->login_rx = std::move(again.receiver);
  // A LoggedIn followed by a Failed in the same drain ends on the failure screen, so the last
  // event decides what is shown.
  again.sender.send(LoginEvent::LoggedIn{LoginInfo{}});
  again.sender.send(LoginEvent::Failed{"bad password"});
  drain_worker_results(*app_);
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::LoginMessage{"bad password"}));

  // A refresh after signing out changes nothing but removes the receiver.
  app_->login_info.reset();
  app_->screen = ScreenState::Login{};
  auto late = base::make_channel<LoginEvent>();
  app_->login_rx = std::move(late.receiver);
  // With login_info already reset, the refresh has nothing to update and must not bring back a
  // login or a console screen.
  late.sender.send(LoginEvent::SessionRefreshed{{1}});
  drain_worker_results(*app_);
  EXPECT_FALSE(app_->login_info.has_value());
  EXPECT_FALSE(app_->login_rx.has_value());
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Login{}));
}

// A code check that the service answers with a new code request (a code mailed again) ends the
// code card's busy view: the card shows its field again, empty, for the new code.
TEST_F(Drains, ACodeCheckAnsweredWithAnotherCodeRequestEndsTheBusyCard) {
  app_->screen = ScreenState::OtpPrompt{};
  app_->otp_busy = true;
  app_->otp_code = "123456";
  auto login = base::make_channel<LoginEvent>();
  app_->login_rx = std::move(login.receiver);
  login.sender.send(LoginEvent::OtpRequired{"u***@example.test"});
  // Even on the code card, a new code request counts as a change. The screen stays on the card,
  // both busy flags end and the typed code is cleared.
  EXPECT_TRUE(drain_worker_results(*app_));
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::OtpPrompt{}));
  EXPECT_FALSE(app_->otp_busy);
  EXPECT_FALSE(app_->login_busy);
  EXPECT_TRUE(app_->otp_code.empty());
  EXPECT_FALSE(app_->login_rx.has_value());
}

TEST_F(Drains, AbandonedLoginAndConnectionReceiversAreDropped) {
  auto login = base::make_channel<LoginEvent>();
  app_->login_rx = std::move(login.receiver);
  app_->screen = ScreenState::Console{};
  // A login sender that closes without sending lets the drain drop the receiver and leave the
  // console as it was.
  login.sender.reset();
  drain_worker_results(*app_);
  EXPECT_FALSE(app_->login_rx.has_value());
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Console{}));

  // A connection worker that ended without its result: a failed attempt.
  auto connect = base::make_channel<ConnectEvent>();
  app_->connect_rx = std::move(connect.receiver);
  app_->connecting = true;
  // The status event is taken first. The closed channel with no final result then counts as a
  // failed attempt, which ends connecting and shows the login card with a fixed failure text.
  connect.sender.send(ConnectEvent::Status{"123 456"});
  connect.sender.reset();
  EXPECT_TRUE(drain_worker_results(*app_));
  EXPECT_FALSE(app_->connect_rx.has_value());
  EXPECT_FALSE(app_->connecting);
  EXPECT_EQ(app_->screen,
            ScreenState(ScreenState::LoginMessage{"연결 실패: 연결 작업이 결과 없이 끝났습니다."}));

  // The same while a reconnection is pending keeps the waiting screen for the next retry.
  auto retry = base::make_channel<ConnectEvent>();
  app_->connect_rx = std::move(retry.receiver);
  app_->connecting = true;
  app_->screen = ScreenState::Waiting{};
  // With a reconnection deadline 90 s ahead and the waiting screen up, the same closed channel
  // only ends connecting; the screen and the deadline stay for the next retry.
  app_->reconnect_deadline = now() + 90s;
  retry.sender.reset();
  drain_worker_results(*app_);
  EXPECT_FALSE(app_->connecting);
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Waiting{}));
  EXPECT_TRUE(app_->reconnect_deadline.has_value());
}

TEST_F(Drains, FailedConnectionsDuringReconnection) {
  // The text for a disabled PC, used as a failure that reconnection does not survive.
  const std::string disabled =
      "이 PC는 사용 중지 상태입니다. 등록한 PC가 채널 수에 비해 많아, 홈페이지 내 계정 › 사용 "
      "현황·채널에서 고른 PC만 원격 접속할 수 있습니다.";
  // Each call opens a fresh connection channel, marks an attempt as in progress, queues one
  // failure and drains it.
  auto fail_with = [&](std::string text) {
    auto ch = base::make_channel<ConnectEvent>();
    app_->connect_rx = std::move(ch.receiver);
    app_->connecting = true;
    ch.sender.send(ConnectEvent::Failed{std::move(text)});
    drain_worker_results(*app_);
  };
  app_->screen = ScreenState::Waiting{};
  app_->reconnect_deadline = now() + 90s;
  // An ordinary failure while the reconnection deadline runs keeps the waiting screen.
  fail_with("연결 실패: signaling: ws closed");
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Waiting{}));
  // The disabled-PC failure ends the reconnection: its text becomes the login message and the
  // deadline is cleared.
  fail_with(disabled);
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::LoginMessage{disabled}));
  EXPECT_FALSE(app_->reconnect_deadline.has_value());

  app_->screen = ScreenState::Waiting{};
  app_->mobile_reconnect_deadline = now() + 60s;
  app_->cancel_flag = std::make_shared<base::WatchedFlag>();
  // The test keeps its own copy of the shared flag so it can still read the flag after the App
  // lets go of it.
  auto cancel = app_->cancel_flag;
  // A timeout during the mobile reconnection window keeps waiting, like the ordinary failure
  // above.
  fail_with("연결 실패: signaling: timeout");
  EXPECT_EQ(app_->screen, ScreenState(ScreenState::Waiting{}));
  // A resume_denied rejection ends the mobile reconnection with a fixed text in place of the raw
  // failure, clears its deadline, raises the cancel flag and drops the App's reference to it.
  fail_with("연결 실패: rejected: resume_denied");
  EXPECT_EQ(app_->screen,
            ScreenState(ScreenState::LoginMessage{
                "휴대폰과의 연결이 끊어졌습니다. 고객이 원격지원을 종료했을 수 있습니다. 다시 "
                "로그인해 주세요."}));
  EXPECT_FALSE(app_->mobile_reconnect_deadline.has_value());
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(app_->cancel_flag);
}

// Two stop statuses queued after a start are handled in one drain. Control ends once, the recorder
// handle goes away, and the later write failure, not the low-disk stop, is the reason shown.
TEST_F(Drains, TwoRecorderStopsEndControlOnceWithTheLaterReason) {
  using recorder::RecorderStatusEvent;
  using recorder::RecorderStopReason;
  // A handle without a thread: its status is all the drain reads.
  auto recorder_with_status = [&] {
    // A handle holding only a fresh shared status, which the test then writes through the returned
    // pointer.
    app_->recorder.emplace();
    app_->recorder->status = std::make_shared<recorder::RecorderStatus>();
    return app_->recorder->status;
  };
  auto status = recorder_with_status();
  set_recorder_status(*status, {RecorderStatusEvent::Started{"/rec/a.mp4"}});
  // The low-disk stop carries 50 << 20, that is 52,428,800; the write failure queued after it is
  // the one whose reason appears.
  set_recorder_status(*status,
                      {RecorderStatusEvent::Stopped{RecorderStopReason::low_disk(50 << 20)}});
  set_recorder_status(
      *status,
      {RecorderStatusEvent::Stopped{RecorderStopReason::write_failed("/rec/a.mp4 (Disk full)")}});
  EXPECT_TRUE(drain_worker_results(*app_));
  EXPECT_FALSE(app_->recorder.has_value());
  const std::string reason = "녹화 파일 쓰기에 실패해 녹화를 중단했습니다: /rec/a.mp4 (Disk full)";
  EXPECT_EQ(app_->ui.recording_status,
            (gui::RecordingUiStatus{gui::RecordingUiStatus::Stopped{reason}}));
  // The stop reason is shown in the recording status and as a warning toast with a ⚠ prefix that
  // lasts kToastLongDuration from the fake clock's now.
  EXPECT_EQ(toast(), "⚠ " + reason);
  EXPECT_EQ(app_->ui.toast.expires, now() + gui::kToastLongDuration);

  status = recorder_with_status();
  set_recorder_status(*status, {RecorderStatusEvent::Started{"/rec/b.mp4"}});
  // A new start shows the recording path and keeps the handle; a second drain with no new status
  // then reports no change.
  drain_worker_results(*app_);
  EXPECT_EQ(app_->ui.recording_status,
            (gui::RecordingUiStatus{gui::RecordingUiStatus::Recording{"/rec/b.mp4"}}));
  EXPECT_TRUE(app_->recorder.has_value());
  EXPECT_FALSE(drain_worker_results(*app_));
}

// An open picker with no answer yet keeps its receiver and asks for no pass. A chosen folder
// replaces the folder text and does ask for one.
TEST_F(Drains, FolderPick) {
  app_->ui.rec_folder_text = "/old";
  auto pick = base::make_channel<std::optional<std::string>>();
  app_->folder_pick_rx = std::move(pick.receiver);
  EXPECT_FALSE(drain_worker_results(*app_));
  EXPECT_TRUE(app_->folder_pick_rx.has_value());
  pick.sender.send(std::string("/home/op/녹화"));
  EXPECT_TRUE(drain_worker_results(*app_));
  EXPECT_EQ(app_->ui.rec_folder_text, "/home/op/녹화");
  EXPECT_FALSE(app_->folder_pick_rx.has_value());

  auto cancel = base::make_channel<std::optional<std::string>>();
  app_->folder_pick_rx = std::move(cancel.receiver);
  // A cancelled pick, sent as nullopt, drops the receiver but changes nothing shown, so no pass.
  cancel.sender.send(std::nullopt);
  EXPECT_FALSE(drain_worker_results(*app_));
  EXPECT_FALSE(app_->folder_pick_rx.has_value());

  auto gone = base::make_channel<std::optional<std::string>>();
  app_->folder_pick_rx = std::move(gone.receiver);
  // A picker that closes without answering is dropped too, and the folder text keeps the last
  // chosen path.
  gone.sender.reset();
  drain_worker_results(*app_);
  EXPECT_FALSE(app_->folder_pick_rx.has_value());
  EXPECT_EQ(app_->ui.rec_folder_text, "/home/op/녹화");
}

}  // namespace
}  // namespace quonvel::viewer::app
