// Recording from the App's side, over a real session pipeline (the in-memory session rig): the
// start with its session facts and control messages, the settings the session screen applies,
// the end of control stamped into every part, the folder chooser and the program's exit.

#include "viewer/app/recording.h"

#include <stdlib.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "protocol/control_msg.h"
#include "recorder/testing/tools.h"
#include "viewer/app/window_events.h"
#include "viewer/app/worker_results.h"
#include "viewer/pipeline/testing/fake_decoders.h"
#include "viewer/pipeline/testing/session_rig.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pipeline::testing::SessionRig;
using RS = gui::RecordingUiStatus;

transport::Endpoint endpoint(const char* ip, std::uint16_t port) {
  return transport::Endpoint(boost::asio::ip::make_address(ip), port);
}

bool file_has(const fs::path& file, std::string_view text) {
  const recorder::Bytes bytes = recorder::testing::read_all(file);
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(text) !=
         std::string_view::npos;
}

class Recording : public ::testing::Test {
 protected:
  Recording() {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    app_ = std::make_unique<App>(clock_, AppConfig{});
    app_recorder_seams() = recorder::RecorderSeams{};
    app_recorder_seams().free_space = [this](const fs::path&) {
      return std::optional(free_.load());
    };
    process_exit() = [this](int code) { exit_codes_.push_back(code); };
  }
  ~Recording() override {
    app_.reset();
    rig_.end_incoming();
    app_recorder_seams() = recorder::RecorderSeams{};
    folder_chooser() = platform_chooser_;
    ::unsetenv("XDG_CONFIG_HOME");
  }

  void open_session(std::string label = "PUNCH") {
    app_->session = make_session(std::move(label));
    app_->screen = ScreenState::Session{};
    app_->control_started_at = clock_.wall_now();
    app_->login_info = LoginInfo{.display_name = " 김상담 "};
    app_->login_id = " kim01 ";
  }

  ConnectedSession make_session(std::string label = "PUNCH") {
    auto view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    pipeline::PipelineDeps deps = pipeline::testing::fake_media_deps();
    deps.count_av1_decoders = [] { return 1; };
    auto handle = pipeline::start_session_pipeline(
        pipeline::PipelineParams{"op", "운영자", 640, 360, 30, 1, true, false}, rig_.queue(),
        rig_.take_incoming(), rig_.viewer_cipher(), view, std::move(deps));
    ConnectedSession s{std::move(handle),
                       std::move(label),
                       "203.0.113.5:6000",
                       "",
                       "gate",
                       {},
                       view,
                       std::make_shared<transport::KcpStop>(),
                       std::make_shared<transport::LastReceive>(clock_.steady_now()),
                       "KEY"};
    s.addrs.own_public = endpoint("198.51.100.7", 5000);
    s.addrs.own_local = endpoint("192.168.0.10", 5000);
    s.addrs.peer_public = endpoint("203.0.113.5", 6000);
    s.addrs.peer_local = endpoint("203.0.113.5", 6001);
    return s;
  }

  void set_ui_settings(const fs::path& folder, bool enabled = true, std::uint32_t keep = 10) {
    app_->ui.rec_folder_text = folder.string();
    app_->ui.rec_enabled = enabled;
    app_->ui.rec_keep = true;
    app_->ui.rec_keep_count = keep;
  }
  void request_settings(const std::string& dir, bool enabled, std::uint32_t keep_count = 10) {
    app_->ui.rec_folder_text = dir;
    app_->ui.rec_enabled = enabled;
    app_->ui.rec_keep_count = keep_count;
    app_->ui.recording_settings_request =
        recorder::RecordingSettings{dir, keep_count, enabled, true};
    apply_recording_settings_request(*app_);
  }

  // Control messages that left the viewer within `wait`.
  std::vector<protocol::ControlMsg> control_sent(std::chrono::milliseconds wait = 1500ms) {
    std::vector<protocol::ControlMsg> out;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto msg = rig_.next_wire(50ms);
      if (!msg || msg->kind != static_cast<std::uint8_t>(protocol::AppMessageKind::Control)) {
        continue;
      }
      if (auto c = protocol::decode_control_msg(msg->payload)) out.push_back(*c);
    }
    return out;
  }
  template <typename T>
  static bool has(const std::vector<protocol::ControlMsg>& msgs, const T& want) {
    return std::any_of(msgs.begin(), msgs.end(), [&](const auto& m) {
      auto* v = std::get_if<T>(&m.value);
      return v && *v == want;
    });
  }

  // Sends the clip's frames as video messages and waits until the recording shows its part.
  void feed_until_recording(int frames = 5) {
    static const auto units = [] {
      base::testing::TempDir dir;
      auto stream =
          recorder::testing::make_h264_stream(dir.path() / "s.h264", "320x180", 10, {"-g", "30"});
      return stream ? recorder::testing::split_access_units(*stream)
                    : std::vector<recorder::Bytes>{};
    }();
    ASSERT_FALSE(units.empty());
    for (int i = 0; i < frames; ++i) {
      rig_.send(protocol::AppMessageKind::Video,
                pipeline::testing::video_payload(i == 0, 0, units[i]));
    }
    for (int i = 0;
         i < 300 && !std::holds_alternative<RS::Recording>(app_->ui.recording_status.value); ++i) {
      std::this_thread::sleep_for(10ms);
      drain_worker_results(*app_);
    }
    ASSERT_TRUE(std::holds_alternative<RS::Recording>(app_->ui.recording_status.value));
  }

  std::vector<fs::path> mp4_files(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".mp4") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  base::testing::TempDir config_;
  base::testing::TempDir data_;
  // The session's threads may outlive the fixture: a clock that lives as long as the process.
  base::testing::FakeClock& clock_ = *[] {
    static auto* clock = new base::testing::FakeClock;
    return clock;
  }();
  SessionRig rig_;
  std::unique_ptr<App> app_;
  std::atomic<std::uint64_t> free_{100ull << 30};
  std::vector<int> exit_codes_;
  FolderChooser platform_chooser_ = folder_chooser();
};

TEST_F(Recording, StartCarriesTheSessionFactsAndAsksForAKeyFrameWithoutAv1) {
  if (!recorder::testing::tool_needed("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  open_session();
  const recorder::RecordingInfo info = recording_info_for(*app_);
  EXPECT_EQ(info.agent_name, "김상담");
  EXPECT_EQ(info.agent_id, "kim01");
  EXPECT_EQ(info.from_ip, "198.51.100.7");
  EXPECT_EQ(info.from_lan_ip, "192.168.0.10");
  EXPECT_EQ(info.to_ip, "203.0.113.5");
  EXPECT_EQ(info.to_lan_ip, "");  // the same address as the public one
  EXPECT_EQ(info.connection_path, "P2P");
  EXPECT_EQ(info.control_start, clock_.wall_now());

  const fs::path folder = data_.path() / "녹화";
  set_ui_settings(folder);
  app_->start_recording();
  ASSERT_TRUE(app_->recorder.has_value());
  EXPECT_EQ(app_->ui.recording_status, RS{RS::Waiting{}});
  EXPECT_EQ(app_->ui.toast.text, "제어 영상 녹화를 시작합니다. 저장 폴더: " + folder.string());
  auto sent = control_sent();
  EXPECT_TRUE(has(sent, protocol::ControlMsg::RequestKeyframe{}));
  EXPECT_TRUE(has(sent, protocol::ControlMsg::Av1Support{false}));

  // A second start while one runs does nothing.
  auto* status = app_->recorder->status.get();
  app_->start_recording();
  EXPECT_EQ(app_->recorder->status.get(), status);

  feed_until_recording();
  const auto parts = mp4_files(folder);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(app_->ui.recording_status, RS{RS::Recording{parts[0].string()}});
}

TEST_F(Recording, StartingWithoutASessionDoesNothingAndAStartErrorIsShown) {
  set_ui_settings(data_.path());
  app_->start_recording();
  EXPECT_FALSE(app_->recorder.has_value());
  EXPECT_EQ(app_->ui.recording_status, RS{RS::Off{}});

  open_session();
  set_ui_settings("relative/folder");
  app_->start_recording();
  EXPECT_FALSE(app_->recorder.has_value());
  const std::string text = "녹화 폴더는 전체 경로(예: D:\\녹화)로 입력해 주세요.";
  EXPECT_EQ(app_->ui.recording_status, RS{RS::Stopped{text}});
  EXPECT_EQ(app_->ui.toast.text, "⚠ 녹화를 시작하지 못했습니다. " + text);
  EXPECT_EQ(app_->ui.toast.expires, clock_.steady_now() + gui::kToastLongDuration);
}

TEST_F(Recording, SettingsRequestsWriteTheFileAndStartRestartOrEndTheRecorder) {
  open_session();
  const fs::path cfg = config_.path() / "quonvel" / "recording.cfg";
  const fs::path a = data_.path() / "a";
  const fs::path b = data_.path() / "b";

  // A blank folder switches the toggle off and writes nothing.
  request_settings("   ", true);
  EXPECT_FALSE(app_->ui.rec_enabled);
  EXPECT_EQ(app_->ui.toast.text, "녹화 폴더를 입력하거나 [찾아보기]로 선택한 뒤 다시 켜 주세요.");
  EXPECT_FALSE(fs::exists(cfg));
  EXPECT_FALSE(app_->recorder.has_value());

  request_settings(" " + a.string() + " ", true, 0);
  EXPECT_EQ(*base::read_file(cfg), "enabled=1\ndir=" + a.string() + "\nkeep=1\nkeep_count=1\n");
  ASSERT_TRUE(app_->recorder.has_value());
  // Held, so a later recorder's status cannot be given the same address once this one ends.
  const std::shared_ptr<recorder::RecorderStatus> first = app_->recorder->status;

  // Only the keep count changed (and the folder written differently): the same recording.
  request_settings(a.string() + "//", true, 5000);
  EXPECT_EQ(*base::read_file(cfg), "enabled=1\ndir=" + a.string() + "//\nkeep=1\nkeep_count=999\n");
  ASSERT_TRUE(app_->recorder.has_value());
  EXPECT_EQ(app_->recorder->status, first);

  // Another folder: a new recording there.
  request_settings(b.string(), true);
  ASSERT_TRUE(app_->recorder.has_value());
  EXPECT_NE(app_->recorder->status, first);
  EXPECT_EQ(app_->recorder->config.folder, b);

  // Off: the recording ends, AV1 may be used again.
  control_sent(300ms);
  request_settings(b.string(), false);
  EXPECT_FALSE(app_->recorder.has_value());
  EXPECT_EQ(app_->ui.recording_status, RS{RS::Off{}});
  EXPECT_EQ(app_->ui.toast.text, "제어 영상 녹화를 껐습니다. 저장 폴더: " + b.string());
  EXPECT_EQ(*base::read_file(cfg), "enabled=0\ndir=" + b.string() + "\nkeep=1\nkeep_count=10\n");
  EXPECT_TRUE(has(control_sent(), protocol::ControlMsg::Av1Support{true}));
}

TEST_F(Recording, EveryPartOfTheConnectionGetsTheEndOfControl) {
  if (!recorder::testing::tool_needed("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  open_session();
  const fs::path a = data_.path() / "a";
  const fs::path b = data_.path() / "b";
  request_settings(a.string(), true);
  feed_until_recording();
  request_settings(a.string(), false);  // switched off mid-session
  ASSERT_EQ(app_->finished_recordings.size(), 1u);
  request_settings(b.string(), true);
  feed_until_recording();

  finish_recordings(*app_);
  EXPECT_TRUE(app_->finished_recordings.empty());
  EXPECT_FALSE(app_->recorder.has_value());
  EXPECT_EQ(app_->ui.recording_status, RS{RS::Off{}});
  for (const fs::path& folder : {a, b}) {
    const auto parts = mp4_files(folder);
    ASSERT_EQ(parts.size(), 1u);
    // The index written on closing said "미기록"; the rewritten one carries the time.
    EXPECT_TRUE(file_has(parts[0], "제어 종료: 20")) << parts[0];
  }
}

TEST_F(Recording, LowDiskStopsTheRecordingWithTheLongToast) {
  if (!recorder::testing::tool_needed("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  open_session();
  request_settings((data_.path() / "a").string(), true);
  feed_until_recording();
  free_ = 50ull << 20;
  const std::string text =
      "저장 드라이브 여유 공간이 50MB로 100MB 이하가 되어 녹화를 중단했습니다.";
  for (int i = 0; i < 800 && app_->recorder; ++i) {
    std::this_thread::sleep_for(10ms);
    drain_worker_results(*app_);
  }
  EXPECT_FALSE(app_->recorder.has_value());
  EXPECT_EQ(app_->ui.recording_status, RS{RS::Stopped{text}});
  EXPECT_EQ(app_->ui.toast.text, "⚠ " + text);
  EXPECT_EQ(app_->finished_recordings.size(), 1u);  // stamped when control ends
}

// The recording folder removed while recording (a removable disk or a network folder going does
// the same): the recording stops with the warning at the recorder's next check, or, switched off
// before that, the switch-off toast says what was lost instead of "saved"; no part is kept in
// the connection's list.
TEST_F(Recording, ARecordingGoneFromItsFolderIsNeverShownAsSaved) {
  if (!recorder::testing::tool_needed("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  open_session();
  const fs::path a = data_.path() / "a";
  request_settings(a.string(), true);
  feed_until_recording();
  const std::string part = std::get<RS::Recording>(app_->ui.recording_status.value).path;
  fs::remove_all(a);
  request_settings(a.string(), false);
  EXPECT_FALSE(app_->recorder.has_value());
  EXPECT_TRUE(
      app_->ui.toast.text.value_or("").starts_with("⚠ 제어 영상 녹화를 껐습니다. 녹화 파일이 저장 "
                                                   "위치에서 사라져 녹화를 중단했습니다: " +
                                                   part))
      << app_->ui.toast.text.value_or("");
  EXPECT_EQ(app_->ui.toast.expires, clock_.steady_now() + gui::kToastLongDuration);
  EXPECT_TRUE(std::holds_alternative<RS::Stopped>(app_->ui.recording_status.value));
  EXPECT_TRUE(app_->finished_recordings.empty());

  // Left recording: the recorder finds it within its disk check (every 2 s).
  const fs::path b = data_.path() / "b";
  request_settings(b.string(), true);
  feed_until_recording();
  fs::remove_all(b);
  for (int i = 0; i < 800 && app_->recorder; ++i) {
    std::this_thread::sleep_for(10ms);
    drain_worker_results(*app_);
  }
  EXPECT_FALSE(app_->recorder.has_value());
  EXPECT_TRUE(app_->ui.toast.text.value_or("").starts_with("⚠ 녹화 파일이 저장 위치에서 사라져"))
      << app_->ui.toast.text.value_or("");
  EXPECT_TRUE(app_->finished_recordings.empty());
}

// A recording settings file that cannot be written: the warning stays the toast through the
// recording's start, restart and end (those notices gave way to it), and says the change is not
// kept.
TEST_F(Recording, ASettingsFileThatCannotBeWrittenKeepsItsWarningInView) {
  open_session();
  const fs::path cfg = config_.path() / "quonvel" / "recording.cfg";
  fs::create_directories(cfg);  // a folder where the file goes: the rename onto it fails
  const fs::path a = data_.path() / "a";
  const fs::path b = data_.path() / "b";
  const auto warned = [&] {
    return app_->ui.toast.text.value_or("").starts_with("⚠ 녹화 설정을 저장하지 못했습니다: ") &&
           app_->ui.toast.text.value_or("").find("다음 연결부터는 이전 설정으로 녹화됩니다.") !=
               std::string::npos &&
           app_->ui.toast.expires == clock_.steady_now() + gui::kToastLongDuration;
  };
  request_settings(a.string(), true);
  ASSERT_TRUE(app_->recorder.has_value());
  EXPECT_TRUE(warned()) << app_->ui.toast.text.value_or("");
  request_settings(b.string(), true);
  EXPECT_EQ(app_->recorder->config.folder, b);
  EXPECT_TRUE(warned()) << app_->ui.toast.text.value_or("");
  request_settings(b.string(), false);
  EXPECT_FALSE(app_->recorder.has_value());
  EXPECT_TRUE(warned()) << app_->ui.toast.text.value_or("");
  EXPECT_EQ(app_->ui.recording_status, RS{RS::Off{}});

  // A start that fails as well is told beside it.
  request_settings("relative", true);
  EXPECT_TRUE(warned()) << app_->ui.toast.text.value_or("");
  EXPECT_NE(app_->ui.toast.text.value_or("").find("⚠ 녹화를 시작하지 못했습니다."),
            std::string::npos)
      << app_->ui.toast.text.value_or("");
}

// A session starts with a recording settings file that cannot be read whole: the notice names
// the file and what is wrong, instead of the session going unrecorded without a word.
TEST_F(Recording, ADamagedSettingsFileIsNamedAtTheSessionStart) {
  app_->helper_started = true;  // no helper process in a test
  const fs::path cfg = config_.path() / "quonvel" / "recording.cfg";
  fs::create_directories(cfg.parent_path());
  struct Case {
    std::string name;
    std::string content;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"empty", "", "내용이 비어 있습니다"},
      {"garbage", "zzzz\n", "1번째 줄을 알아볼 수 없습니다"},
      {"wrong types", "enabled=yes\ndir=/r\n", "1번째 줄을 알아볼 수 없습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::replace_file_atomically(cfg, c.content));
    apply_connected_session(*app_, make_session());
    EXPECT_TRUE(
        app_->ui.toast.text.value_or("").starts_with("⚠ 녹화 설정 파일을 읽지 못해 녹화를 켜지 "
                                                     "않았습니다: " +
                                                     cfg.string() + ": "))
        << app_->ui.toast.text.value_or("");
    EXPECT_NE(app_->ui.toast.text.value_or("").find(c.told), std::string::npos)
        << app_->ui.toast.text.value_or("");
    EXPECT_FALSE(app_->recorder.has_value());
    app_->session.reset();
  }
  // A whole file says nothing.
  ASSERT_TRUE(base::replace_file_atomically(cfg, "enabled=0\ndir=\nkeep=1\nkeep_count=10\n"));
  apply_connected_session(*app_, make_session());
  EXPECT_FALSE(app_->ui.toast.text);
}

TEST_F(Recording, OneFolderChooserAtATime) {
  std::promise<void> answer;
  std::shared_future<void> released = answer.get_future().share();
  std::atomic<int> opened{0};
  std::string start_seen;
  folder_chooser() = [&](const std::string& title, const std::string& start) {
    ++opened;
    start_seen = start;
    EXPECT_EQ(title, "녹화 영상을 저장할 폴더 선택");
    released.wait();
    return std::expected<std::optional<std::string>, std::string>(std::string("/srv/rec"));
  };
  app_->ui.rec_folder_text = "  " + data_.path().string() + " ";
  app_->ui.rec_browse_request = true;
  apply_folder_browse_request(*app_);
  EXPECT_FALSE(app_->ui.rec_browse_request);
  app_->ui.rec_browse_request = true;
  apply_folder_browse_request(*app_);  // the first one is still open
  for (int i = 0; i < 200 && opened == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(start_seen, data_.path().string());
  answer.set_value();
  for (int i = 0; i < 300 && app_->folder_pick_rx; ++i) {
    std::this_thread::sleep_for(10ms);
    drain_worker_results(*app_);
  }
  EXPECT_EQ(app_->ui.rec_folder_text, "/srv/rec");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(opened, 1);
}

TEST_F(Recording, ExitStampsThePartsCancelsAndEndsTheSession) {
  if (!recorder::testing::tool_needed("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  open_session();
  const fs::path a = data_.path() / "a";
  request_settings(a.string(), true);
  feed_until_recording();
  auto cancel = std::make_shared<base::WatchedFlag>();
  app_->cancel_flag = cancel;
  control_sent(200ms);
  const auto before = std::chrono::steady_clock::now();
  exit_app(*app_);
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
  EXPECT_TRUE(cancel->load());
  EXPECT_TRUE(app_->exit_requested);
  EXPECT_TRUE(app_->session->stop->load());
  EXPECT_TRUE(has(control_sent(), protocol::ControlMsg::SessionEnd{}));
  EXPECT_TRUE(file_has(mp4_files(a).at(0), "제어 종료: 20"));

  // Without a session: no wait.
  app_->session.reset();
  const auto at = std::chrono::steady_clock::now();
  exit_app(*app_);
  EXPECT_LT(std::chrono::steady_clock::now() - at, 200ms);
  EXPECT_EQ(exit_codes_, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace quonvel::viewer::app
