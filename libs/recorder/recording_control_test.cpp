/*
 * Exercises start_recorder and stop_recorder on real temporary folders. It covers the order and
 * texts of the folder errors, a planted link at the write-test name being removed while its target
 * is left alone, the low-disk prune-and-measure-again path, a full recording fed through the sink,
 * and a dropped running handle joining its thread. Free space is injected through RecorderSeams,
 * and the recorder thread is found by its name under /proc/self/task. The recording case needs
 * ffmpeg to build its H.264 input and is skipped without it.
 */
#include "recorder/recording_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using Kind = RecordStartError::Kind;

RecordingStoreConfig config_for(const fs::path& folder, bool keep = true,
                                std::uint64_t keep_count = 10) {
  return RecordingStoreConfig{.keep = keep, .keep_count = keep_count, .folder = folder};
}

// The fake free-space seam always answers bytes. When calls is given, it also counts how often
// start_recorder measured.
RecorderSeams free_space_of(std::uint64_t bytes, int* calls = nullptr) {
  RecorderSeams seams;
  seams.free_space = [bytes, calls](const fs::path&) {
    if (calls) ++*calls;
    return std::optional(bytes);
  };
  return seams;
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file) {
  const Bytes bytes = testing::read_all(file);
  return std::string(bytes.begin(), bytes.end());
}

TEST(StartRecorder, FolderChecksInOrderWithTheirTexts) {
  TempDir dir;
  write_file(dir.path() / "plain", "x");
  struct Case {
    const char* name;
    fs::path folder;
    Kind kind;
    std::string text_start;
  };
  // The cases follow check_folder's order, and each folder fails only at its own step. "under a
  // regular file" cannot be created because one component is a file, while "a regular file" exists
  // but is not a directory.
  const Case cases[] = {
      {"empty", "", Kind::FolderNotSet, "녹화 폴더가 지정되지 않았습니다."},
      {"relative", "recordings/today", Kind::FolderNotAbsolute,
       "녹화 폴더는 전체 경로(예: D:\\녹화)로 입력해 주세요."},
      {"under a regular file", dir.path() / "plain" / "rec", Kind::FolderCreateFailed,
       "녹화 폴더를 만들 수 없습니다: "},
      {"a regular file", dir.path() / "plain", Kind::FolderCreateFailed,
       "녹화 폴더를 만들 수 없습니다: "},
      // Not writable whoever runs the test (root ignores file modes, not /proc).
      {"not writable", "/proc/self", Kind::FolderNotWritable,
       "녹화 폴더에 파일을 쓸 수 없습니다: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = start_recorder(config_for(c.folder), RecordingInfo{}, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, c.kind);
    const std::string text = started.error().text();
    EXPECT_TRUE(text.starts_with(c.text_start)) << text;
    // When the error carries a system code, its message is appended after the fixed text, so the
    // text must be longer than the prefix.
    if (started.error().error) {
      EXPECT_GT(text.size(), c.text_start.size());
    }
  }
}

TEST(StartRecorder, APlantedTestFileLinkIsReplacedAndItsTargetLeftAlone) {
  TempDir dir;
  const fs::path target = dir.path() / "precious.txt";
  write_file(target, "keep me");
  const fs::path folder = dir.path() / "rec";
  fs::create_directories(folder);
  // The link has the write-test file's name and points at a file outside the folder.
  fs::create_symlink(target, folder / kWriteTestFileName);

  auto started = start_recorder(config_for(folder), RecordingInfo{}, std::nullopt);
  ASSERT_TRUE(started) << started.error().text();
  // The target is unchanged and the link is gone. The check unlinked the link, created its own
  // file exclusively and then removed it.
  EXPECT_EQ(read_text(target), "keep me");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / kWriteTestFileName)));
  // No frame was offered, so stopping yields no finished part.
  EXPECT_TRUE(stop_recorder(*started, std::nullopt).empty());
}

TEST(StartRecorder, LowDiskPrunesDownToOneBelowTheKeepCountAndMeasuresAgain) {
  TempDir dir;
  const char* old[] = {"Quonvel_20240101-090000_Kim.mp4", "Quonvel_20240102-090000_Kim.mp4",
                       "Quonvel_20240103-090000_Kim.mp4"};
  for (const char* name : old) write_file(dir.path() / name, "old");
  int calls = 0;
  // 80 << 20 bytes is 80 MiB, at or below the limit. With keep_count 10 the prune keeps 9, so all
  // three old files survive and the second measurement still fails.
  auto started = start_recorder(config_for(dir.path(), true, 10), RecordingInfo{}, std::nullopt,
                                free_space_of(80ull << 20, &calls));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, Kind::LowDisk);
  EXPECT_EQ(started.error().text(),
            "저장 드라이브 여유 공간이 80MB라(100MB 이하) 녹화할 수 없습니다.");
  // The two calls are one measurement before pruning and one after.
  EXPECT_EQ(calls, 2);
  for (const char* name : old) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  // The write test ran and cleaned up before the low-disk refusal.
  EXPECT_FALSE(fs::exists(dir.path() / kWriteTestFileName));

  // Without rotation there is nothing to free: one measurement.
  calls = 0;
  // Exactly 100 MiB is still refused because the limit is inclusive. With keep off there is no
  // prune and no second measurement.
  started = start_recorder(config_for(dir.path(), false, 10), RecordingInfo{}, std::nullopt,
                           free_space_of(100ull << 20, &calls));
  ASSERT_FALSE(started);
  EXPECT_EQ(calls, 1);
  // Rotation that frees enough: keep 1 deletes every older recording, the second measurement
  // decides.
  int measured = 0;
  RecorderSeams freed;
  // The first measurement reports 80 MiB and every later one 200 MiB, so only a start that prunes
  // and then measures again can succeed.
  freed.free_space = [&](const fs::path&) {
    return std::optional<std::uint64_t>(measured++ == 0 ? 80ull << 20 : 200ull << 20);
  };
  // keep_count 1 prunes down to 0, which deletes all three old files. ok is never stopped
  // explicitly; its destructor stops the thread.
  auto ok = start_recorder(config_for(dir.path(), true, 1), RecordingInfo{}, std::nullopt, freed);
  ASSERT_TRUE(ok) << ok.error().text();
  for (const char* name : old) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
}

// The recorder thread as the system lists it (names are cut to 15 characters).
const std::string kRecorderTaskName = std::string(kRecorderThreadName).substr(0, 15);

bool thread_named(const std::string& name) {
  // Each entry under /proc/self/task is a thread of this process, and its comm file holds that
  // thread's name.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return true;
  }
  return false;
}

// Whether a thread of that name comes to be (or goes away) within a few seconds.
bool thread_becomes(const std::string& name, bool present) {
  // 500 tries 10 ms apart give about five seconds.
  for (int i = 0; i < 500; ++i) {
    if (thread_named(name) == present) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(StartRecorder, RecordsThroughTheSinkUntilStoppedWithTheControlEnd) {
  if (!testing::tool_needed("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto stream = testing::make_h264_stream(dir.path() / "s.h264", "320x180", 10, {"-g", "30"});
  ASSERT_TRUE(stream);
  const auto units = testing::split_access_units(*stream);
  // The session's parameter sets seed the recorder: the first frame needs none of its own.
  Bytes params;
  Bytes first;
  for (ByteView nal : scan_access_unit(units[0]).nal_units) {
    const auto type = nal_unit_type(nal);
    Bytes& into = (type == kNalTypeSps || type == kNalTypePps) ? params : first;
    into.insert(into.end(), {0, 0, 0, 1});
    into.insert(into.end(), nal.begin(), nal.end());
  }
  // Neither level exists yet, so start_recorder must create both.
  const fs::path folder = dir.path() / "new" / "rec";
  RecordingInfo info;
  info.agent_name = "Kim";
  auto handle = start_recorder(config_for(folder), info, params);
  ASSERT_TRUE(handle) << handle.error().text();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(thread_becomes(kRecorderTaskName, true));

  RecorderSinkSlot slot;
  slot.sink = handle->sink();
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(offer_recorder_frame(slot, first, now, true, true), FrameOffer::Sent);
  for (std::size_t i = 1; i < units.size(); ++i) {
    // Each later access unit is stamped 33 ms after the one before, counted from the first frame's
    // time.
    EXPECT_EQ(offer_recorder_frame(slot, units[i], now + i * 33ms, false, true), FrameOffer::Sent);
  }
  slot.sink.reset();
  const WallTime end = std::chrono::system_clock::now();
  auto parts = stop_recorder(*handle, end);
  ASSERT_EQ(parts.size(), 1u);
  // The control end passed to stop_recorder is recorded on the part, and the part lies in the
  // folder that was created.
  EXPECT_EQ(parts[0].control_end, end);
  EXPECT_EQ(parts[0].info.agent_name, "Kim");
  EXPECT_EQ(parts[0].path.parent_path(), folder);
  // The status holds exactly one event: the start of that part.
  auto events = take_recorder_events(*handle->status);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], RecorderStatusEvent{RecorderStatusEvent::Started{parts[0].path}});
  EXPECT_TRUE(stop_recorder(*handle, end).empty());  // already stopped
  EXPECT_FALSE(handle->running());
}

TEST(RecorderHandle, DroppingARunningHandleStopsTheThread) {
  TempDir dir;
  {
    auto handle = start_recorder(config_for(dir.path()), RecordingInfo{}, std::nullopt);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->running());
    EXPECT_TRUE(thread_becomes(kRecorderTaskName, true));
  }
  // No polling is needed, because the destructor joined the thread before the scope ended.
  EXPECT_FALSE(thread_named(kRecorderTaskName));  // joined
}

TEST(RecorderStatusTexts, StopReasons) {
  EXPECT_EQ(RecorderStopReason::write_failed("/r/a.mp4 (No space left on device)").text(),
            "녹화 파일 쓰기에 실패해 녹화를 중단했습니다: /r/a.mp4 (No space left on device)");
  // (100 << 20) + 1048575 bytes is one byte short of 101 MiB, yet the text says 100MB, because
  // whole MiB are rounded down.
  EXPECT_EQ(RecorderStopReason::low_disk((100ull << 20) + 1048575).text(),
            "저장 드라이브 여유 공간이 100MB로 100MB 이하가 되어 녹화를 중단했습니다.");
}

}  // namespace
}  // namespace quonvel::recorder
