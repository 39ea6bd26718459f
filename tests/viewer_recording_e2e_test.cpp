// Recording on the real program when something goes wrong under it: the recording folder taken
// away, the disk filling, the settings folder turned read-only and a recording settings file that
// cannot be read. Judged by what the files left play (ffprobe, ffmpeg) and by what the toasts and
// the recording tab's status line say (the UI map). The disk and the read-only folder are mounts:
// the tests that need them skip where mounting is not allowed.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// What ffprobe and a full decode say of a recording file.
struct Played {
  int frames = 0;
  double seconds = 0;
  std::string tags;           // the format's tags, "key=value" lines
  std::string decode_errors;  // what a full decode complained of
  std::string summary() const {
    std::ostringstream out;
    out << "frames=" << frames << " duration=" << seconds
        << "s decode errors: " << (decode_errors.empty() ? "none" : decode_errors.substr(0, 300));
    return out.str();
  }
};

Played play(const fs::path& file) {
  Played p;
  const std::string out = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                               "-show_entries", "stream=nb_read_frames:format=duration:format_tags",
                               "-of", "default=nw=1", file.string()})
                              .out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("nb_read_frames=")) {
      p.frames = std::atoi(line.c_str() + 15);
    } else if (line.starts_with("duration=")) {
      p.seconds = std::atof(line.c_str() + 9);
    } else if (line.starts_with("TAG:")) {
      p.tags += line.substr(4) + "\n";
    }
  }
  // Frames are timed as they arrived: two that came together lie a fraction of a millisecond
  // apart, which the null output's own frame-rate clock would round onto one tick and complain
  // of; it keeps the file's times instead.
  p.decode_errors =
      run({"sh", "-c",
           "ffmpeg -nostdin -v error -i \"$0\" -fps_mode passthrough -enc_time_base -1 -f null - "
           "2>&1",
           file.string()})
          .out;
  return p;
}

// The recording files under `dir`, in name order.
std::vector<fs::path> recordings(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".mp4") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// A person's pause between two steps.
void pause_a_moment() { std::this_thread::sleep_for(600ms); }

class RecordingE2e : public ViewerE2e {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffprobe", "ffmpeg"}) {
      if (run({tool, "-version"}).status != 0) GTEST_SKIP() << tool << " is not installed";
    }
    ViewerE2e::SetUp();
  }
  void TearDown() override {
    // The mounts go before the test's folder is removed, lazily: the viewer may still hold a
    // file on one (it is kept for the failure's report).
    if (!HasFailure()) viewer_.reset();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    ViewerE2e::TearDown();
  }

  // The viewer's settings folder and its recording settings file (in the home launch_viewer
  // makes).
  fs::path config_folder() const { return root_ / "viewer" / "config" / "quonvel"; }
  fs::path settings_file() const { return config_folder() / "recording.cfg"; }
  void write_settings(const std::string& text) {
    fs::create_directories(config_folder());
    std::ofstream(settings_file(), std::ios::binary) << text;
  }
  static std::string recording_into(const fs::path& dir) {
    return "enabled=1\ndir=" + dir.string() + "\nkeep=0\nkeep_count=10\n";
  }

  // A file system of `megabytes` at `dir`; false when this machine does not let the test mount.
  bool mount_disk(const fs::path& dir, int megabytes) {
    fs::create_directories(dir);
    const std::string size = "size=" + std::to_string(megabytes) + "m";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) return false;
    mounts_.push_back(dir);
    return true;
  }
  // `dir` made read-only where it is (a bind mount over itself).
  bool make_read_only(const fs::path& dir) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(dir);
    return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

  // Waits until a recording file under `dir` holds at least `bytes`; that file.
  std::optional<fs::path> wait_recording(const fs::path& dir, std::uintmax_t bytes,
                                         std::chrono::seconds limit = 90s) {
    std::optional<fs::path> found;
    eventually(
        [&] {
          for (const auto& f : recordings(dir)) {
            if (size_of(f) >= bytes) found = f;
          }
          return found.has_value();
        },
        limit);
    return found;
  }

  // The toast whose text starts with `prefix` (the map names a toast by its text on one line).
  std::optional<std::string> wait_toast(const std::string& prefix,
                                        std::chrono::seconds limit = 30s) {
    auto toast = viewer_->wait_control_starting(prefix, limit);
    if (!toast) return std::nullopt;
    return toast->first;
  }

  // Fills the disk at `dir` to its last byte as another program would, and the recording's
  // stop warning (low space or a failed write) it brings. The toast is watched for from the
  // start: under load the filling can take longer than the toast shows.
  std::optional<std::string> fill_disk(const fs::path& dir) {
    std::thread filler([dir] {
      run({"dd", "if=/dev/zero", "of=" + (dir / "filler").string(), "bs=1M"});
    });
    std::optional<std::string> warning;
    eventually(
        [&] {
          for (const auto& [name, r] : viewer_->ui_map()) {
            if (name.starts_with("⚠ 저장 드라이브") || name.starts_with("⚠ 녹화 파일 쓰기에")) {
              warning = name;
            }
          }
          return warning.has_value();
        },
        90s);
    filler.join();
    return warning;
  }

  // Opens the remote settings on the recording tab; false when a step found nothing.
  ::testing::AssertionResult open_recording_tab() {
    if (auto r = click_then_wait("원격 설정", "녹화 [원격 설정]"); !r) return r;
    pause_a_moment();
    if (auto r = click_then_wait("녹화 [원격 설정]", "녹화 사용"); !r) return r;
    pause_a_moment();
    return ::testing::AssertionSuccess();
  }
  // What the recording tab's status line says (the settings open on that tab); empty when none.
  std::string status_line(std::chrono::seconds limit = 10s) {
    constexpr std::string_view kLine = "녹화 상태: ";
    auto line = viewer_->wait_control_starting(std::string(kLine), limit);
    return line ? line->first.substr(kLine.size()) : std::string();
  }
  // Closes the settings window with its close button (which applies what was changed).
  ::testing::AssertionResult close_settings() {
    if (auto r = click_control("닫기 [원격 설정]"); !r) return r;
    if (!viewer_->wait_control_gone("녹화 사용", 10s)) {
      return ::testing::AssertionFailure() << "the settings window stayed open";
    }
    return ::testing::AssertionSuccess();
  }

  // The session still runs: its end button is there and the picture moves.
  void expect_session_goes_on(const Rect& video) {
    EXPECT_TRUE(viewer_->wait_control("qv_end", 5s)) << "the session ended";
    EXPECT_TRUE(eventually([&] { return picture_moves(window_, video); }, 20s))
        << "the picture stands still";
  }

  // Ends the session from its end dialog; the program ends with it.
  void end_session() {
    const LogCursor log = log_mark();
    ASSERT_TRUE(click_then_wait("qv_end", "##qv_end_ok"));
    pause_a_moment();
    ASSERT_TRUE(click_control("##qv_end_ok"));
    ASSERT_TRUE(log.wait_for(R"(agent PC-0001: session end \(viewer SessionEnd\))", 30s))
        << log.text();
    ASSERT_TRUE(viewer_->exit_within(60s)) << "the program did not end with the session";
  }

  // The recording tab as the operator sees it, for a person to look at (kept runs only).
  void look_at_recording_tab(const std::string& name) {
    if (!keeping_for_a_look()) return;
    look(name);
  }

  // A finished recording: frames, a duration, the session's facts, and a decode without a
  // complaint.
  void expect_plays(const fs::path& file, const Played& p, int at_least_frames) {
    EXPECT_GE(p.frames, at_least_frames) << file << ": " << p.summary();
    EXPECT_GT(p.seconds, 0.5) << file << ": " << p.summary();
    EXPECT_NE(p.tags.find("demo@quonvel.test"), std::string::npos)
        << file << " lacks the session's metadata:\n"
        << p.tags;
    EXPECT_EQ(p.decode_errors, "") << file;
  }

  std::vector<fs::path> mounts_;
};

// The recording file, then its whole folder, taken away while recording: the recording stops
// with a warning that says this file was lost, the status line says the same, the session goes
// on, and a recording switched on again afterwards is saved and said to be.
TEST_F(RecordingE2e, ARecordingTakenFromItsFolderIsToldAsLostAndNeverAsSaved) {
  const fs::path folder = root_ / "recordings";
  write_settings(recording_into(folder));
  const Rect video = open_session();
  ASSERT_FALSE(HasFatalFailure());

  struct Case {
    const char* what;
    bool whole_folder;
  };
  for (const Case& c : {Case{"the file removed", false}, Case{"the folder removed", true}}) {
    SCOPED_TRACE(c.what);
    // Some seconds recorded (the first fragments are on disk).
    const auto file = wait_recording(folder, 100'000);
    ASSERT_TRUE(file) << "nothing recorded in " << folder << "\n" << viewer_->output();
    std::cout << c.what << ": " << file->filename() << " at " << size_of(*file) << " bytes\n";
    if (c.whole_folder) {
      fs::remove_all(folder);
    } else {
      fs::remove(*file);
    }
    auto warning = wait_toast("⚠ 녹화 파일이 저장 위치에서 사라져", 30s);
    ASSERT_TRUE(warning) << "no warning\n" << read_file(viewer_->ui_map_file());
    std::cout << "  toast: " << *warning << "\n";
    EXPECT_NE(warning->find(file->string()), std::string::npos) << *warning;
    EXPECT_NE(warning->find("남지 않았습니다"), std::string::npos) << *warning;
    expect_session_goes_on(video);
    // Nothing was written again where the file was, and no file shows as saved there.
    pause_a_moment();
    EXPECT_EQ(recordings(folder).size(), 0u) << "a file came back in " << folder;

    ASSERT_TRUE(open_recording_tab());
    const std::string status = status_line();
    std::cout << "  status line: " << status << "\n";
    EXPECT_TRUE(status.starts_with("녹화 파일이 저장 위치에서 사라져")) << status;
    // Closing the window with recording still on starts it again (a missing folder is made).
    ASSERT_TRUE(close_settings());
    pause_a_moment();
  }

  // Switched off with its file in place: "saved", and the file plays.
  const auto file = wait_recording(folder, 100'000);
  ASSERT_TRUE(file) << "recording did not start again\n" << viewer_->output();
  MapWatch watch(*viewer_);
  ASSERT_TRUE(open_recording_tab());
  ASSERT_TRUE(click_control("녹화 사용"));
  pause_a_moment();
  ASSERT_TRUE(close_settings());
  const std::string saved = "제어 영상 녹화를 껐습니다. 저장 폴더: " + folder.string();
  EXPECT_TRUE(watch.seen(saved, 20s)) << read_file(viewer_->ui_map_file());
  const Played p = play(*file);
  std::cout << "switched off: " << file->filename() << " " << p.summary() << "\n";
  expect_plays(*file, p, 10);
  expect_session_goes_on(video);
}

// The disk fills while recording: the operator is told, the session goes on, and the file
// plays up to what could be written, with the session's facts.
TEST_F(RecordingE2e, AFullDiskStopsTheRecordingAndWhatWasWrittenPlays) {
  const fs::path disk = root_ / "disk";
  // Recording needs more than 100 MB free at its start.
  if (!mount_disk(disk, 160)) GTEST_SKIP() << "mounting a file system is not allowed here";
  const fs::path folder = disk / "recordings";
  write_settings(recording_into(folder));
  const Rect video = open_session();
  ASSERT_FALSE(HasFatalFailure());
  const auto file = wait_recording(folder, 150'000);
  ASSERT_TRUE(file) << "nothing recorded in " << folder << "\n" << viewer_->output();
  pause_a_moment();

  // Another program takes every byte left.
  auto warning = fill_disk(disk);
  struct statvfs st {};
  ::statvfs(disk.c_str(), &st);
  std::cout << "disk filled: " << st.f_bavail * st.f_frsize << " bytes free, recording at "
            << size_of(*file) << " bytes\n";
  ASSERT_TRUE(warning) << "no warning\n" << read_file(viewer_->ui_map_file());
  std::cout << "toast: " << *warning << "\n";
  EXPECT_NE(warning->find("녹화를 중단했습니다"), std::string::npos) << *warning;
  expect_session_goes_on(video);

  ASSERT_TRUE(open_recording_tab());
  const std::string status = status_line();
  std::cout << "status line: " << status << "\n";
  EXPECT_NE(status.find("녹화를 중단했습니다"), std::string::npos) << status;
  look_at_recording_tab("full_disk_recording_tab.png");
  // Closed with recording still on, the window starts it again: the full disk refuses it.
  ASSERT_TRUE(close_settings());
  auto refused = wait_toast("⚠ 녹화를 시작하지 못했습니다", 20s);
  EXPECT_TRUE(refused) << read_file(viewer_->ui_map_file());
  if (refused) std::cout << "started again: " << *refused << "\n";
  expect_session_goes_on(video);

  const auto left = recordings(folder);
  ASSERT_EQ(left.size(), 1u) << "files left in " << folder;
  const Played p = play(left.front());
  std::cout << "left: " << left.front().filename() << " " << size_of(left.front()) << " bytes "
            << p.summary() << "\n";
  expect_plays(left.front(), p, 10);

  // Room again, recording started again from the tab, and the disk full again at once, before
  // the new file holds a whole fragment: either the file had one by then and plays, or it is
  // removed and the warning says so. Never a file without a picture.
  fs::remove(disk / "filler");
  pause_a_moment();
  ASSERT_TRUE(open_recording_tab());
  ASSERT_TRUE(close_settings());
  std::optional<fs::path> second;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& f : recordings(folder)) {
          if (f != left.front()) second = f;
        }
        return second.has_value();
      },
      60s))
      << "recording did not start again\n"
      << read_file(viewer_->ui_map_file());
  const std::uintmax_t at = size_of(*second);
  warning = fill_disk(disk);
  std::cout << "filled again at " << at << " bytes\n";
  ASSERT_TRUE(warning) << read_file(viewer_->ui_map_file());
  std::cout << "toast: " << *warning << "\n";
  if (fs::exists(*second)) {
    const Played again = play(*second);
    std::cout << "left: " << second->filename() << " " << size_of(*second) << " bytes "
              << again.summary() << "\n";
    expect_plays(*second, again, 1);
  } else {
    std::cout << "left: nothing (" << second->filename() << " removed)\n";
    EXPECT_NE(warning->find("이 파일은 지웠습니다"), std::string::npos) << *warning;
  }
  expect_session_goes_on(video);
}

// The settings folder is read-only and the operator changes the recording folder: the warning
// that the change could not be kept stays in view (the started recording's notice does not
// replace it), the file on disk keeps the old folder, and the change is used for this session.
TEST_F(RecordingE2e, ASettingsFolderThatIsReadOnlyKeepsItsWarningInView) {
  const fs::path first = root_ / "first";
  const fs::path second = root_ / "second";
  write_settings(recording_into(first));
  const Rect video = open_session();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_recording(first, 100'000)) << viewer_->output();
  if (!make_read_only(config_folder())) GTEST_SKIP() << "mounting is not allowed here";
  const std::string kept = read_file(settings_file());

  ASSERT_TRUE(open_recording_tab());
  // The field is mapped by its label; the keyboard's line names it by its own id.
  ASSERT_TRUE(click_control("저장 폴더"));
  ASSERT_TRUE(viewer_->wait_focus("##rec_folder", 10s)) << viewer_->focused();
  key("ctrl+a");
  key("BackSpace");
  type(second.string());
  pause_a_moment();
  MapWatch watch(*viewer_);
  ASSERT_TRUE(close_settings());

  auto warning = wait_toast("⚠ 녹화 설정을 저장하지 못했습니다", 20s);
  ASSERT_TRUE(warning) << read_file(viewer_->ui_map_file());
  std::cout << "toast: " << *warning << "\n";
  EXPECT_NE(warning->find(settings_file().string() + ": Read-only file system"), std::string::npos)
      << *warning;
  EXPECT_NE(warning->find("다음 연결부터는 이전 설정으로"), std::string::npos) << *warning;
  // Still the toast a few seconds later: the recording that started in the new folder did not
  // put its notice in its place.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(viewer_->wait_control(*warning, 1s)) << read_file(viewer_->ui_map_file());
  EXPECT_FALSE(watch.seen("제어 영상 녹화를 시작합니다. 저장 폴더: " + second.string(), 1ms));
  EXPECT_EQ(read_file(settings_file()), kept) << "the settings file changed";

  // This session records into the new folder.
  const auto file = wait_recording(second, 100'000);
  ASSERT_TRUE(file) << "nothing recorded in " << second;
  // Once the toast has gone, the recording tab still says the change was not saved.
  EXPECT_TRUE(viewer_->wait_control_gone(*warning, 30s));
  ASSERT_TRUE(open_recording_tab());
  const std::string status = status_line();
  std::cout << "status line: " << status << "\n";
  EXPECT_EQ(status, "녹화 중: " + file->filename().string());
  auto unsaved = viewer_->wait_control_starting("⚠ 녹화 설정을 파일에 저장하지 못해", 10s);
  ASSERT_TRUE(unsaved) << read_file(viewer_->ui_map_file());
  std::cout << "tab: " << unsaved->first << "\n";
  EXPECT_NE(unsaved->first.find(settings_file().string() + ": Read-only file system"),
            std::string::npos);
  look_at_recording_tab("read_only_settings_recording_tab.png");
  ASSERT_TRUE(close_settings());
  expect_session_goes_on(video);

  // The session ended: both folders hold a file that plays.
  end_session();
  ASSERT_FALSE(HasFatalFailure());
  for (const fs::path& dir : {first, second}) {
    const auto files = recordings(dir);
    ASSERT_EQ(files.size(), 1u) << dir;
    const Played p = play(files.front());
    std::cout << "left: " << files.front() << " " << p.summary() << "\n";
    expect_plays(files.front(), p, 10);
  }
}

// A recording settings file that is empty, junk or of the wrong types: the session start names
// the file and what is wrong with it; recording is on only where the file said so.
TEST_F(RecordingE2e, ADamagedSettingsFileIsNamedAtTheSessionStart) {
  const fs::path folder = root_ / "recordings";
  struct Case {
    const char* what;
    std::string text;
    const char* told;     // what the notice says was done
    const char* problem;  // a problem it names
    bool records;
  };
  std::string junk = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 600; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
  const Case cases[] = {
      {"empty", "", "녹화를 켜지 않았습니다", "내용이 비어 있습니다", false},
      {"junk", junk, "녹화를 켜지 않았습니다", "", false},
      {"enabled of the wrong type", "enabled=yes\ndir=" + folder.string() + "\n",
       "녹화를 켜지 않았습니다", "1번째 줄을 알아볼 수 없습니다", false},
      {"other values of the wrong type",
       "enabled=1\ndir=" + folder.string() + "\nkeep=maybe\nkeep_count=-3\n", "읽은 값만 썼습니다",
       "3번째 줄을 알아볼 수 없습니다; 4번째 줄을 알아볼 수 없습니다", true},
  };
  int nth = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++nth;
    fs::remove_all(folder);
    write_settings(c.text);
    if (nth == 1) {
      open_session();
    } else {
      start_viewer();
      if (!HasFatalFailure()) sign_in(nth);
      if (!HasFatalFailure()) connect_first_pc(nth);
    }
    ASSERT_FALSE(HasFatalFailure());
    auto notice = wait_toast("⚠ 녹화 설정 파일을 읽지 못해", 30s);
    ASSERT_TRUE(notice) << read_file(viewer_->ui_map_file());
    std::cout << c.what << ": toast: " << *notice << "\n";
    EXPECT_NE(notice->find(c.told), std::string::npos) << *notice;
    EXPECT_NE(notice->find(settings_file().string()), std::string::npos) << *notice;
    EXPECT_NE(notice->find(c.problem), std::string::npos) << *notice;
    if (c.records) {
      const auto file = wait_recording(folder, 100'000);
      EXPECT_TRUE(file) << "nothing recorded in " << folder;
    } else {
      std::this_thread::sleep_for(3s);  // a recording would have made its folder by now
      EXPECT_FALSE(fs::exists(folder)) << "recorded though the file did not say so";
    }
    // The session ended from its dialog (the program ends with it); the next start is the same
    // device's.
    end_session();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& file : recordings(folder)) {
      const Played p = play(file);
      std::cout << "  left: " << file.filename() << " " << p.summary() << "\n";
      expect_plays(file, p, 10);
    }
    viewer_.reset();
    pause_a_moment();
  }
}

}  // namespace
}  // namespace quonvel::e2e
