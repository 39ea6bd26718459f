// The file manager of the real quonvel-viewer against a PC that answers late, and one that
// answers what no PC should. The customer's side is the service's agent, told by chat lines
// to hold its listings back or to announce sizes it cannot have; the operator's side is the UI
// map and xdotool on the private X server. What the PC was asked is read from its log, what
// the operator was told from the status line, and what happened on both disks from the disks.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

class FilesAnswers : public ViewerE2e {
 protected:
  fs::path served() const { return testnet_->state_dir() / "agent-files"; }
  fs::path home() const { return root_ / "viewer"; }

  void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  static std::string content_of(const fs::path& path) { return read_file(path); }

  ::testing::AssertionResult open_file_manager() {
    auto listed = click_then_wait("파일 전송", "C: [고객 PC]");
    if (!listed) listed << "\n" << testnet_->log();
    return listed;
  }
  // Types a folder into the remote pane's path field and leaves it with Enter.
  void type_remote_path(const std::string& path) {
    fill("경로 [고객 PC]", path);
    if (HasFatalFailure()) return;
    key("Return");
  }
  ::testing::AssertionResult open_remote(const std::string& path, const std::string& shows) {
    type_remote_path(path);
    if (viewer_->wait_control(shows, 30s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " did not open: no " << shows << "\n"
                                         << testnet_->log();
  }
  // The first text shown that starts with `prefix`, as the UI map names it (the map is sorted,
  // so a text comes before its entry with the window's name in brackets).
  std::string wait_text(const std::string& prefix, std::chrono::seconds limit) {
    auto found = viewer_->wait_control_starting(prefix, limit);
    return found ? found->first : std::string();
  }
  // The same for a text other than `before` (a status line that replaced an earlier one with
  // the same beginning).
  std::string wait_new_text(const std::string& prefix, const std::string& before,
                            std::chrono::seconds limit) {
    std::string found;
    eventually(
        [&] {
          for (const auto& [name, r] : viewer_->ui_map()) {
            if (name.starts_with(prefix) && r.w > 0 && name != before && !name.ends_with("]")) {
              found = name;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  bool shown_starting(const std::string& prefix) const {
    for (const auto& [name, r] : viewer_->ui_map()) {
      if (name.starts_with(prefix) && r.w > 0) return true;
    }
    return false;
  }
  void pause() const { std::this_thread::sleep_for(400ms); }

  static constexpr const char* kAwaited = "폴더 목록을 기다리는 중… (아래는 이전 폴더) [고객 PC]";
};

// Rows 1, 1b and 1d: with every listing answered 3 s late, a folder made in sub and then another
// folder typed at once. Sub's re-listing arrives while huge is awaited: the pane keeps saying it
// waits (sub's rows never become live again), a rename cannot be opened on them, and once
// huge's rows are in, a rename acts on huge's file, the one the operator chose.
TEST_F(FilesAnswers, LateListingsNeverMakeALeftFolderCurrent) {
  put(served() / "docs" / "sub" / "sub-only.txt", "s");
  put(served() / "docs" / "sub" / "same.txt", "sub's");
  put(served() / "huge" / "huge-only.txt", "h");
  put(served() / "huge" / "same.txt", "huge's");
  open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(open_remote("C:\\docs\\sub", "sub-only.txt [고객 PC]"));
  const LogCursor log = log_mark();
  say("!files list-delay 3000");
  ASSERT_TRUE(log.wait_for("listings answered 3000 ms late", 20s)) << testnet_->log();

  ASSERT_TRUE(click_then_wait("새 폴더 [고객 PC]", "이름 [새 폴더]"));
  type("made");
  key("Return");
  ASSERT_TRUE(log.wait_for(R"(file request id=\d+ new folder path="C:\\docs\\sub\\made")", 20s))
      << testnet_->log();
  type_remote_path("C:\\huge");
  ASSERT_TRUE(viewer_->wait_control(kAwaited, 10s)) << "the pane does not say it waits";
  // While huge is awaited: sub's rows (still drawn) take no choice, and sub's late re-listing
  // does not bring them back as live.
  if (viewer_->ui_map().contains("same.txt [고객 PC]")) {
    ASSERT_TRUE(click_control("same.txt [고객 PC]"));
    pause();
    ASSERT_TRUE(click_control("이름 변경 [고객 PC]"));
    pause();
    EXPECT_FALSE(shown_starting("이름 [파일명 변경]")) << "a rename opened on rows not current";
  }
  bool sub_live = false;
  ASSERT_TRUE(eventually(
      [&] {
        const auto map = viewer_->ui_map();
        if (map.contains("sub-only.txt [고객 PC]") && !map.contains(kAwaited)) sub_live = true;
        return map.contains("huge-only.txt [고객 PC]");
      },
      30s))
      << testnet_->log();
  EXPECT_FALSE(sub_live) << "sub's rows showed as the current folder while huge was awaited";
  EXPECT_TRUE(log.wait_for(R"(late listing answer id=\d+)", 1s));
  look("late_listing_huge.png");

  ASSERT_TRUE(click_control("same.txt [고객 PC]"));
  pause();
  ASSERT_TRUE(click_then_wait("이름 변경 [고객 PC]", "이름 [파일명 변경]"));
  key("ctrl+a");
  type("renamed.txt");
  key("Return");
  ASSERT_TRUE(
      log.wait_for(R"(file request id=\d+ rename path="C:\\huge\\same.txt" to="renamed.txt")", 20s))
      << testnet_->log();
  EXPECT_EQ(count_matches(log.text(), "file request id=[0-9]+ rename"), 1) << log.text();
  EXPECT_TRUE(fs::is_directory(served() / "docs" / "sub" / "made"));
  EXPECT_FALSE(fs::exists(served() / "huge" / "made"));
  EXPECT_EQ(content_of(served() / "docs" / "sub" / "same.txt"), "sub's");
  EXPECT_TRUE(eventually([&] { return fs::exists(served() / "huge" / "renamed.txt"); }, 10s));
}

// Rows 2 and 2b: a download of two files whose first is gone, and a send of two files whose
// first the PC refuses. Each ends with a status that counts the failure and names it, and the
// status stays while the re-listing that follows comes in.
TEST_F(FilesAnswers, EveryFailureOfABatchIsTold) {
  put(served() / "r2" / "gone.bin", "g");
  put(served() / "r2" / "remote-a.bin", "a");
  put(served() / "r2" / "clash.txt" / "inside.txt", "a folder where the file would go");
  put(home() / "outbox" / "clash.txt", "c");
  put(home() / "outbox" / "good.txt", "good");
  open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(open_remote("C:\\r2", "remote-a.bin [고객 PC]"));
  fs::remove(served() / "r2" / "gone.bin");
  const LogCursor log = log_mark();
  ASSERT_TRUE(click_control("gone.bin [고객 PC]"));
  pause();
  ASSERT_TRUE(click_control("remote-a.bin [고객 PC]", 30s));  // the list has the pointer
  key("ctrl+a");
  pause();
  // Only the two files (the folder is skipped).
  ASSERT_TRUE(click_control("받기 [파일 전송]"));
  const std::string told = wait_text("파일 2개 중 1개 실패", 30s);
  EXPECT_EQ(told, "파일 2개 중 1개 실패 — 오류: C:\\r2\\gone.bin: No such file or directory")
      << testnet_->log();
  EXPECT_EQ(content_of(home() / "remote-a.bin"), "a");
  look("batch_download_failure.png");

  // 2b: the local pane in outbox, both files sent; clash.txt is a folder on the PC.
  ASSERT_TRUE(click_control("outbox [내 PC]"));
  key("Return");
  ASSERT_TRUE(viewer_->wait_control("good.txt [내 PC]", 30s));
  ASSERT_TRUE(click_control("good.txt [내 PC]"));
  key("ctrl+a");
  pause();
  ASSERT_TRUE(click_control("보내기 [파일 전송]"));
  ASSERT_TRUE(click_control("덮어쓰기 [덮어쓰기 확인]"));
  const std::string sent = wait_new_text("파일 2개 중 1개 실패 — 오류: ", told, 60s);
  ASSERT_FALSE(sent.empty()) << testnet_->log();
  EXPECT_TRUE(log.wait_for(R"(file request id=\d+ upload path="C:\\r2\\good.txt")", 10s));
  // The re-listing after the good file's Done does not wipe it.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(viewer_->ui_map().contains(sent)) << "the failure was wiped";
  EXPECT_EQ(content_of(served() / "r2" / "good.txt"), "good");
  look("batch_upload_failure.png");
}

// A 1 MiB file system for the local side: a download larger than its room is refused before
// a byte is written. Left mounted only while the test runs.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
    error_ = errno;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string why() const { return std::strerror(error_); }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

// Rows 4 to 8: a refused size, a listing that cannot be read, names that exist locally, a
// 255-byte name and sizes beyond the free space.
TEST_F(FilesAnswers, ADownloadNeverReplacesOrFillsAnythingUnasked) {
  const std::string long_name = std::string(251, 'a') + ".bin";
  put(served() / "h" / "small.bin", std::string(195'000, 's'));
  put(served() / "h" / "existing.txt", "new");
  put(served() / "h" / ".bashrc", "new");
  put(served() / "h" / long_name, "long");
  put(served() / "h" / "big2m.bin", std::string(2 << 20, 'b'));
  put(home() / "existing.txt", "keep");
  put(home() / ".bashrc", "keep");
  SmallDisk small(home() / "small");
  open_session();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_file_manager());
  ASSERT_TRUE(open_remote("C:\\h", "small.bin [고객 PC]"));
  const LogCursor log = log_mark();

  // Row 6: both names exist here; 받기 asks first. 취소 leaves them, 덮어쓰기 replaces.
  for (const std::string name : {".bashrc", "existing.txt"}) {
    ASSERT_TRUE(click_control(name + " [고객 PC]"));
    pause();
    ASSERT_TRUE(click_then_wait("받기 [파일 전송]", "덮어쓰기 [덮어쓰기 확인]", 10s))
        << "no question before replacing " << name;
    look("overwrite_question.png");
    ASSERT_TRUE(click_control("취소 [덮어쓰기 확인]"));
    pause();
    EXPECT_EQ(log.count("download asked path=\"C:\\h\\" + name + "\""), 0) << name;
    EXPECT_EQ(content_of(home() / name), "keep");
  }
  ASSERT_TRUE(click_control("existing.txt [고객 PC]"));
  ASSERT_TRUE(click_then_wait("받기 [파일 전송]", "덮어쓰기 [덮어쓰기 확인]", 10s));
  ASSERT_TRUE(click_control("덮어쓰기 [덮어쓰기 확인]"));
  EXPECT_FALSE(wait_text("다운로드 완료: ", 30s).empty()) << testnet_->log();
  EXPECT_EQ(content_of(home() / "existing.txt"), "new");
  EXPECT_EQ(content_of(home() / ".bashrc"), "keep");

  // Row 7: a 255-byte name arrives under its own name.
  ASSERT_TRUE(click_control(long_name + " [고객 PC]"));
  pause();
  ASSERT_TRUE(click_control("받기 [파일 전송]"));
  EXPECT_EQ(wait_text("다운로드 완료: " + (home() / long_name).string(), 30s),
            "다운로드 완료: " + (home() / long_name).string())
      << testnet_->log();
  EXPECT_EQ(content_of(home() / long_name), "long");

  // Rows 4 and 8: sizes the PC announces that the viewer does not take.
  const struct {
    const char* announced;
    std::string told;
  } refusals[] = {
      {"9223372036854775807",
       "받지 않음: 고객 PC가 알린 크기(9223372036854775807바이트)는 받을 수 없습니다: small.bin"},
      {"70368744161280", "받지 않음: 저장 공간 부족 (필요 70368744161280바이트, 남은 공간 "},
  };
  for (const auto& r : refusals) {
    say(std::string("!files stream-size ") + r.announced);
    ASSERT_TRUE(log.wait_for(std::string("downloads announce ") + r.announced, 20s));
    ASSERT_TRUE(click_control("small.bin [고객 PC]"));
    pause();
    ASSERT_TRUE(click_control("받기 [파일 전송]"));
    const std::string told = wait_text(r.told, 30s);
    EXPECT_FALSE(told.empty()) << r.announced << "\n" << testnet_->log();
    // The bar is gone, and the PC's End afterwards changes nothing.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(viewer_->ui_map().contains("중단 [파일 전송]"));
    EXPECT_TRUE(viewer_->ui_map().contains(told)) << told;
    EXPECT_FALSE(fs::exists(home() / "small.bin"));
    EXPECT_FALSE(fs::exists(home() / "small.bin.part"));
  }
  look("refused_size.png");
  say("!files stream-size off");
  ASSERT_TRUE(log.wait_for("downloads announce their own size", 20s));

  // Row 8 on a real small disk: 2 MiB into 1 MiB of room.
  if (small.mounted()) {
    ASSERT_TRUE(click_control("small [내 PC]"));
    key("Return");
    ASSERT_TRUE(viewer_->wait_control("0개 항목 [내 PC]", 30s));
    ASSERT_TRUE(click_control("big2m.bin [고객 PC]"));
    pause();
    ASSERT_TRUE(click_control("받기 [파일 전송]"));
    const std::string told = wait_text("받지 않음: 저장 공간 부족 (필요 2097152바이트", 30s);
    EXPECT_TRUE(told.ends_with(": big2m.bin")) << told << "\n" << testnet_->log();
    EXPECT_TRUE(fs::is_empty(home() / "small"));
  } else {
    ADD_FAILURE() << "no small file system: " << small.why();
  }

  // Row 5: a listing with a name that is not UTF-8 is told as unreadable, not as empty.
  say("!files bad-listing on");
  ASSERT_TRUE(log.wait_for("listings carry a name that is not UTF-8", 20s));
  type_remote_path("C:\\h");
  EXPECT_EQ(wait_text("폴더 목록을 읽을 수 없습니다", 30s),
            "폴더 목록을 읽을 수 없습니다 (고객 PC가 보낸 목록이 잘못됨): C:\\h");
  EXPECT_TRUE(viewer_->ui_map().contains("small.bin [고객 PC]")) << "the rows shown stay";
  look("unreadable_listing.png");
}

}  // namespace
}  // namespace quonvel::e2e
