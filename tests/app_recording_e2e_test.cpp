// The App recording a session of a quonvel-testnet agent: recording switched on in its settings
// file starts with the session, a change of the agent's picture size opens a second part, the
// recording switched off and on again mid-session tells the agent about AV1 and makes a second
// recording, and the program's exit stamps every part with the end of control.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_testnet.h"
#include "base/clock.h"
#include "base/paths.h"
#include "base/testing/temp_dir.h"
#include "recorder/testing/tools.h"
#include "viewer/app/console_workers.h"
#include "viewer/app/idle_step.h"
#include "viewer/app/recording.h"
#include "viewer/app/settings_files.h"
#include "viewer/app/testing/fake_app_window.h"
#include "viewer/app/window_events.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RS = gui::RecordingUiStatus;
using recorder::testing::run_tool;

std::vector<fs::path> mp4_files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".mp4") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string picture_size(const fs::path& file) {
  auto out = run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                       "stream=width,height", "-of", "csv=p=0:s=x", file.string()})
                 .out;
  return out.substr(0, out.find('\n'));
}

class AppRecordingE2e : public testing::AppTestnet {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe", "exiftool"}) {
      if (!recorder::testing::tool_needed(tool)) GTEST_SKIP() << tool << " missing";
    }
    AppTestnet::SetUp();
    process_exit() = [this](int code) { exit_codes_.push_back(code); };
  }
  void TearDown() override {
    AppTestnet::TearDown();
    process_exit() = [](int code) { std::_Exit(code); };
  }

  void sign_in_and_connect() {
    sign_in();
    if (HasFatalFailure()) return;
    connect("PC-0001");
  }

  bool recording_path_ends_with(const std::string& tail) {
    auto* r = std::get_if<RS::Recording>(&app_->ui.recording_status.value);
    return r && r->path.ends_with(tail);
  }

  void request_settings(const fs::path& dir, bool enabled, std::uint32_t keep_count) {
    app_->ui.rec_folder_text = dir.string();
    app_->ui.rec_enabled = enabled;
    app_->ui.rec_keep_count = keep_count;
    app_->ui.recording_settings_request =
        recorder::RecordingSettings{dir.string(), keep_count, enabled, true};
    apply_recording_settings_request(*app_);
  }

  // Records a session: two parts (the agent's picture size changes), then off and on again
  // (a second recording), then the exit. Returns the recording folder.
  fs::path record_session(std::vector<std::string> args) {
    const fs::path folder = root() / "rec";
    fs::create_directories(folder);
    for (const char* old : {"Quonvel_20200101-000000_old.mp4", "Quonvel_20200102-000000_old.mp4",
                            "Quonvel_20200103-000000_old.mp4"}) {
      std::ofstream(folder / old) << "old";
    }
    fs::create_directories(config_dir() / "quonvel");
    EXPECT_TRUE(
        base::write_private_file(config_dir() / "quonvel" / "recording.cfg",
                                 "enabled=1\ndir=" + folder.string() + "\nkeep=1\nkeep_count=2\n"));
    start(std::move(args));
    if (HasFatalFailure()) return {};
    sign_in_and_connect();
    if (HasFatalFailure()) return {};
    EXPECT_TRUE(app_->recorder.has_value());
    EXPECT_NE(app_->ui.recording_status, RS{RS::Off{}});
    EXPECT_TRUE(turn_until([&] { return recording_path_ends_with(".mp4"); })) << process_->log();
    EXPECT_TRUE(process_->wait_for(R"(agent PC-0001: RequestKeyframe)", 10s)) << process_->log();
    // Keep 2: of the three older recordings only the newest is left beside this one.
    auto files = mp4_files(folder);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(0).filename(), "Quonvel_20200103-000000_old.mp4");

    app_->session->handle.chat_tx.send("!testnet size 1280 720");
    EXPECT_TRUE(process_->wait_for(R"(agent PC-0001: picture size 1280x720)", 10s));
    EXPECT_TRUE(turn_until([&] { return recording_path_ends_with("_p2.mp4"); })) << process_->log();

    // Off and on again mid-session.
    request_settings(folder, false, 2);
    EXPECT_EQ(app_->ui.toast.text, "제어 영상 녹화를 껐습니다. 저장 폴더: " + folder.string());
    EXPECT_TRUE(process_->wait_for(R"(agent PC-0001: Av1Support\(true\))", 10s)) << process_->log();
    std::this_thread::sleep_for(1100ms);  // the next recording's name is a second later
    request_settings(folder, true, 2);
    EXPECT_TRUE(turn_until([&] { return app_->recorder && recording_path_ends_with(".mp4"); }));

    exit_app(*app_);
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
    EXPECT_TRUE(process_->wait_for(R"(agent PC-0001: session \S+ ended)", 10s)) << process_->log();
    return folder;
  }

  std::vector<int> exit_codes_;
};

// The three parts of record_session: two of the first recording (640x360, then 1280x720 with
// the part suffix), one of the second at the new size; each with the session's facts and the end of
// control.
void check_parts(const fs::path& folder, const std::string& route) {
  // The second recording's rotation (keep 2) left the first recording and itself.
  auto files = mp4_files(folder);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(picture_size(files[0]), "640x360");
  EXPECT_TRUE(files[1].filename().string().ends_with("_p2.mp4")) << files[1];
  EXPECT_EQ(picture_size(files[1]), "1280x720");
  EXPECT_EQ(picture_size(files[2]), "1280x720");  // the agent kept the new size
  for (const fs::path& part : files) {
    const std::string tags = run_tool({"exiftool", part.string()}).out;
    for (const std::string& want :
         {std::string("데모 사용자"), std::string("demo@quonvel.test"), std::string("127.0.0.1"),
          route, std::string("Quonvel viewer 1.0.2"), std::string("제어 종료: 20")}) {
      EXPECT_NE(tags.find(want), std::string::npos) << part << " lacks " << want << "\n" << tags;
    }
    EXPECT_EQ(tags.find("미기록"), std::string::npos) << part;
  }
}

TEST_F(AppRecordingE2e, TwoRecordingsOfOneSessionCarryTheSessionFactsAndTheEndOfControl) {
  const fs::path folder = record_session({});
  if (HasFatalFailure()) return;
  check_parts(folder, "연결 경로: P2P");
}

TEST_F(AppRecordingE2e, ARelayedSessionIsRecordedAsSuch) {
  const fs::path folder = record_session({"--force-relay"});
  if (HasFatalFailure()) return;
  check_parts(folder, "연결 경로: 릴레이 경유");
}

}  // namespace
}  // namespace quonvel::viewer::app
