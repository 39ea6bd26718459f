#include "viewer/screens/file_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "base/testing/temp_dir.h"
#include "viewer/gui/file_pane.h"
#include "viewer/screens/file_dialogs.h"
#include "viewer/screens/top_bar.h"

namespace quonvel::viewer::screens {
namespace {

using filexfer::FileCmd;
using gui::UiState;
namespace fs = std::filesystem;

FileCmd new_folder(std::string p) { return FileCmd{FileCmd::NewFolder{std::move(p)}}; }
FileCmd upload(const fs::path& local, std::string remote) {
  return FileCmd{FileCmd::QueueUpload{{local.string(), std::move(remote)}}};
}
FileCmd download(std::string remote, std::string local) {
  return FileCmd{FileCmd::Download{std::move(remote), std::move(local)}};
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

protocol::ListingEntry row(std::string name, bool is_dir) {
  protocol::ListingEntry e;
  e.name = std::move(name);
  e.is_dir = is_dir;
  return e;
}

// A local folder with docs (a file, two sub-folders with files), an empty folder and a file.
struct SendFixture {
  base::testing::TempDir tmp;
  UiState ui = gui::new_ui_state("local", "");
  SendFixture() {
    touch(tmp.path() / "docs" / "a.txt");
    touch(tmp.path() / "docs" / "sub1" / "b.txt");
    touch(tmp.path() / "docs" / "sub2" / "c.txt");
    touch(tmp.path() / "docs" / "sub2" / "d.txt");
    fs::create_directories(tmp.path() / "empty");
    touch(tmp.path() / "top.txt");
    ui.local_pane.path = ui.local_pane.listing_path = tmp.path().string();
    ui.remote_pane.path = ui.remote_pane.listing_path = "X";
  }
  fs::path at(const fs::path& rel) const { return tmp.path() / rel; }
  // Selects local entries by name, each a row of the folder shown (whatever is on disk now).
  void choose(const std::vector<std::string>& names) {
    for (const auto& n : names) ui.local_pane.listing.push_back(row(n, false));
    ui.local_pane.selection = names;
  }
};

TEST(FileWindowSend, FoldersComeBeforeTheirFilesAndOnlyFilesCount) {
  SendFixture f;
  f.choose({"docs", "top.txt"});
  send_selection(f.ui, {});
  EXPECT_EQ(f.ui.remote_pane.cmds,
            (std::vector<FileCmd>{
                new_folder("X\\docs"), upload(f.at("docs/a.txt"), "X\\docs"),
                new_folder("X\\docs\\sub1"), upload(f.at("docs/sub1/b.txt"), "X\\docs\\sub1"),
                new_folder("X\\docs\\sub2"), upload(f.at("docs/sub2/c.txt"), "X\\docs\\sub2"),
                upload(f.at("docs/sub2/d.txt"), "X\\docs\\sub2"), upload(f.at("top.txt"), "X")}));
  EXPECT_EQ(f.ui.transfer_status, "전송 시작: 5개 파일");
  EXPECT_FALSE(f.ui.pending_overwrite);
}

TEST(FileWindowSend, EmptyFolderDriveListAndEntriesThatAreNoDirectChild) {
  struct Case {
    const char* what;
    std::vector<std::string> selection;
    bool drive_list;
    std::vector<std::string> new_folders;  // the only commands expected
    const char* status;
  };
  const Case cases[] = {
      {"empty folder", {"empty"}, false, {"X\\empty"}, "전송 시작: 0개 파일"},
      {"drive list",
       {"docs"},
       true,
       {},
       "보낼 폴더로 들어간 뒤 파일을 선택하세요(드라이브 목록에선 불가)."},
      {"vanished", {"gone.txt"}, false, {}, "보낼 파일이 없습니다."},
      {"not a direct child", {"docs/a.txt", "..", "."}, false, {}, "보낼 파일이 없습니다."},
  };
  for (const Case& c : cases) {
    SendFixture f;
    if (c.drive_list) f.ui.local_pane.path.clear();
    f.choose(c.selection);
    send_selection(f.ui, {});
    std::vector<FileCmd> want;
    for (const auto& p : c.new_folders) want.push_back(new_folder(p));
    EXPECT_EQ(f.ui.remote_pane.cmds, want) << c.what;
    EXPECT_EQ(f.ui.transfer_status, c.status) << c.what;
  }
  // A vanished entry beside a good one is skipped silently.
  SendFixture f;
  f.choose({"gone.txt", "top.txt"});
  send_selection(f.ui, {});
  EXPECT_EQ(f.ui.remote_pane.cmds, (std::vector<FileCmd>{upload(f.at("top.txt"), "X")}));
  EXPECT_EQ(f.ui.transfer_status, "전송 시작: 1개 파일");
}

// A "\" is part of a Linux name but a separator on the remote side. A file with one goes to
// the file client, which refuses it by name when its upload comes up (the rest of the batch goes
// on); a folder with one, chosen or met on the walk, is left out and named on the status line
// and in a notice.
TEST(FileWindowSend, NamesTheRemoteSideWouldSplitAreNamedNotDroppedSilently) {
  SendFixture f;
  touch(f.at("a\\b.txt"));
  touch(f.at("x\\y") / "in.txt");
  touch(f.at("docs") / "in\\side" / "deep.txt");
  f.choose({"a\\b.txt", "x\\y", "top.txt"});
  send_selection(f.ui, {});
  EXPECT_EQ(f.ui.remote_pane.cmds,
            (std::vector<FileCmd>{upload(f.at("a\\b.txt"), "X"), upload(f.at("top.txt"), "X")}));
  EXPECT_EQ(f.ui.transfer_status, "보내지 않음: x\\y — 고객 PC에서 쓸 수 없는 폴더 이름");
  ASSERT_TRUE(f.ui.toast.text);
  EXPECT_EQ(
      *f.ui.toast.text,
      "폴더 'x\\y'을(를) 보내지 않았습니다. 이름의 \\ 가 고객 PC에서는 폴더 구분자로 읽힙니다.");

  // Met on the walk, beside the chosen folder: named with how many more there are.
  SendFixture g;
  touch(g.at("docs") / "in\\side" / "deep.txt");
  touch(g.at("x\\y") / "in.txt");
  g.choose({"docs", "x\\y"});
  send_selection(g.ui, {});
  EXPECT_EQ(g.ui.remote_pane.cmds.size(), 7u);  // docs as before, nothing of either folder
  for (const FileCmd& cmd : g.ui.remote_pane.cmds) {
    if (const auto* up = std::get_if<FileCmd::QueueUpload>(&cmd.body)) {
      EXPECT_EQ(up->item.local_path.find("deep.txt"), std::string::npos);
    }
  }
  EXPECT_EQ(g.ui.transfer_status,
            "보내지 않음: in\\side 외 1개 폴더 — 고객 PC에서 쓸 수 없는 폴더 이름");

  // Nothing else chosen: the status names the folder instead of "nothing to send".
  SendFixture h;
  touch(h.at("x\\y") / "in.txt");
  h.choose({"x\\y"});
  send_selection(h.ui, {});
  EXPECT_TRUE(h.ui.remote_pane.cmds.empty());
  EXPECT_EQ(h.ui.transfer_status, "보내지 않음: x\\y — 고객 PC에서 쓸 수 없는 폴더 이름");
}

TEST(FileWindowSend, ConflictsAreHeldBackForTheQuestion) {
  SendFixture f;
  // A remote folder named like a local file counts; case matters.
  f.ui.remote_pane.listing = {row("top.txt", true), row("Docs", true), row("other", false)};
  f.choose({"docs", "top.txt"});
  f.ui.transfer_status = "이전";
  send_selection(f.ui, {});
  EXPECT_TRUE(f.ui.remote_pane.cmds.empty());
  EXPECT_EQ(f.ui.transfer_status, "이전");
  ASSERT_TRUE(f.ui.pending_overwrite);
  EXPECT_EQ(f.ui.pending_overwrite->conflicts, (std::vector<std::string>{"top.txt"}));
  const auto batch = f.ui.pending_overwrite->cmds;
  EXPECT_EQ(batch.size(), 8u);

  // "취소" queues nothing, not even the folders.
  UiState cancelled = f.ui;
  answer_overwrite(cancelled, DialogAnswer::Cancel);
  EXPECT_TRUE(cancelled.remote_pane.cmds.empty());
  EXPECT_FALSE(cancelled.pending_overwrite);
  EXPECT_EQ(cancelled.transfer_status, "전송을 취소했습니다.");

  // No answer keeps it; "덮어쓰기" queues the whole batch in order.
  answer_overwrite(f.ui, DialogAnswer::None);
  EXPECT_TRUE(f.ui.pending_overwrite);
  answer_overwrite(f.ui, DialogAnswer::Ok);
  EXPECT_EQ(f.ui.remote_pane.cmds, batch);
  EXPECT_FALSE(f.ui.pending_overwrite);
  EXPECT_EQ(f.ui.transfer_status, "전송 시작: 5개 파일(덮어쓰기)");
}

TEST(FileWindowSend, OverwriteListShowsFiveNames) {
  EXPECT_EQ(overwrite_list_text({"a", "b", "c", "d", "e", "f", "g"}), "a, b, c, d, e 외 2개");
  EXPECT_EQ(overwrite_list_text({"a", "b", "c", "d", "e"}), "a, b, c, d, e");
  EXPECT_EQ(overwrite_list_text({"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e 외 1개");
  EXPECT_EQ(overwrite_list_text({"하나"}), "하나");
}

TEST(FileWindowReceive, FilesDownloadFoldersAndUnsafeNamesAreSkipped) {
  UiState ui = gui::new_ui_state("local", "");
  ui.local_pane.path = "/home/me/받기";
  ui.remote_pane.path = ui.remote_pane.listing_path = "D:\\x";
  ui.remote_pane.listing = {row("a.txt", false), row("dir", true), row("b.bin", false),
                            row("..", false), row("a/b", false)};
  ui.remote_pane.selection = {"b.bin", "dir", "a.txt", "..", "a/b", "c\\d"};
  receive_selection(ui);
  EXPECT_EQ(ui.remote_pane.cmds,
            (std::vector<FileCmd>{download("D:\\x\\b.bin", "/home/me/받기/b.bin"),
                                  download("D:\\x\\a.txt", "/home/me/받기/a.txt")}));
  EXPECT_EQ(ui.transfer_status, "받기: 파일 2개(폴더 받기는 아직 미지원)");

  // Without a folder among them the short text; a name no longer listed is not asked for.
  ui.remote_pane.cmds.clear();
  ui.remote_pane.selection = {"a.txt", "new.log"};
  receive_selection(ui);
  EXPECT_EQ(ui.remote_pane.cmds,
            (std::vector<FileCmd>{download("D:\\x\\a.txt", "/home/me/받기/a.txt")}));
  EXPECT_EQ(ui.transfer_status, "받기: 1개");
}

TEST(FileWindowButtons, EnabledRules) {
  // Both panes in a folder with one row each, that row selected; then one thing changed.
  struct Case {
    const char* what;
    void (*change)(UiState&);
    bool send, receive;
  };
  const Case cases[] = {
      {"both chosen", [](UiState&) {}, true, true},
      {"remote drive list",
       [](UiState& ui) { ui.remote_pane.path = ui.remote_pane.listing_path = ""; }, false, false},
      {"local drive list",
       [](UiState& ui) { ui.local_pane.path = ui.local_pane.listing_path = ""; }, false, false},
      {"remote listing awaited", [](UiState& ui) { ui.remote_pane.path = "C:\\sub"; }, false,
       false},
      {"local listing awaited", [](UiState& ui) { ui.local_pane.path = "/home/sub"; }, false, true},
      {"nothing selected",
       [](UiState& ui) {
         ui.local_pane.selection.clear();
         ui.remote_pane.selection.clear();
       },
       false, false},
      {"selected names not listed",
       [](UiState& ui) {
         ui.local_pane.selection = {"gone"};
         ui.remote_pane.selection = {"gone"};
       },
       false, false},
  };
  for (const Case& c : cases) {
    UiState ui = gui::new_ui_state("local", "");
    ui.local_pane.path = ui.local_pane.listing_path = "/home";
    ui.local_pane.listing = {row("a", false)};
    ui.local_pane.selection = {"a"};
    ui.remote_pane.path = ui.remote_pane.listing_path = "C:\\";
    ui.remote_pane.listing = {row("b", false)};
    ui.remote_pane.selection = {"b"};
    c.change(ui);
    EXPECT_EQ(send_enabled(ui), c.send) << c.what;
    EXPECT_EQ(receive_enabled(ui), c.receive) << c.what;
  }
}

TEST(FileWindowBar, ProgressTexts) {
  struct Case {
    const char* label;
    const char* name;
  };
  for (const Case& c :
       {Case{"업로드: C:\\a\\b.txt", "b.txt"}, Case{"x/y.bin", "y.bin"}, Case{"plain ", "plain"},
        Case{"다운로드: /srv/r: 2.log ", "r: 2.log"}, Case{"", ""}}) {
    EXPECT_EQ(progress_file_name(c.label), c.name) << c.label;
  }
  EXPECT_EQ(progress_queue_text(0, 0), "전송 중");
  EXPECT_EQ(progress_queue_text(0, 1), "전송 중");
  EXPECT_EQ(progress_queue_text(0, 3), "전송 중 1/3");
  EXPECT_EQ(progress_queue_text(5, 3), "전송 중 3/3");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(progress_percent(0.62f), 62);
  EXPECT_EQ(progress_percent(0.625f), 63);
  EXPECT_EQ(progress_percent(1.5f), 150);
  EXPECT_EQ(progress_percent(nan), 0);
  EXPECT_EQ(progress_fill(nan), 0.0f);
  EXPECT_EQ(progress_fill(1.7f), 1.0f);
  EXPECT_EQ(progress_fill(-0.2f), 0.0f);
}

TEST(FileWindowGeometry, ResizeAndDragKeepTheWindowReachable) {
  const ImVec2 screen(1600, 1000);
  UiState ui = gui::new_ui_state("local", "");
  place_file_window(ui, screen);
  ASSERT_TRUE(ui.fm_window_pos);
  EXPECT_EQ(*ui.fm_window_pos, std::pair(210.0f, 140.0f));
  // A window larger than the screen starts at the top left.
  UiState big = gui::new_ui_state("local", "");
  place_file_window(big, ImVec2(1000, 600));
  EXPECT_EQ(*big.fm_window_pos, std::pair(0.0f, 0.0f));

  // The left edge dragged right past the minimum: the width stops at 760, the right edge stays.
  FileWindowMoves left;
  left.left_dx = 600;
  left.width_dx = -600;
  apply_file_window_resize(ui, left, screen);
  EXPECT_EQ(ui.fm_window_size, std::pair(760.0f, 720.0f));
  EXPECT_EQ(ui.fm_window_pos->first + 760, 210 + 1180);
  // A drag within the limits moves the left edge by the drag.
  FileWindowMoves grow;
  grow.left_dx = -100;
  grow.width_dx = 100;
  grow.height_dx = -1000;
  apply_file_window_resize(ui, grow, screen);
  EXPECT_EQ(ui.fm_window_size, std::pair(860.0f, 460.0f));
  EXPECT_EQ(ui.fm_window_pos->first, 530.0f);

  // 120 px stay visible at either side; the top stays between 0 and height - 60.
  apply_file_window_drag(ui, ImVec2(-5000, -5000), screen);
  EXPECT_EQ(*ui.fm_window_pos, std::pair(120.0f - 860.0f, 0.0f));
  apply_file_window_drag(ui, ImVec2(9000, 9000), screen);
  EXPECT_EQ(*ui.fm_window_pos, std::pair(1600.0f - 120.0f, 1000.0f - 60.0f));
  // A size change clamps the place again and limits the size to the screen.
  FileWindowMoves huge;
  huge.width_dx = 5000;
  huge.height_dx = 5000;
  apply_file_window_resize(ui, huge, screen);
  EXPECT_EQ(ui.fm_window_size, std::pair(1600.0f, 1000.0f));
  EXPECT_EQ(*ui.fm_window_pos, std::pair(1480.0f, 940.0f));
}

TEST(FileWindowLifecycle, OpeningFromTheToolbarAndClosing) {
  UiState ui = gui::new_ui_state("local", "");
  run_toolbar_action(ui, 5);
  EXPECT_TRUE(ui.fm_open);
  EXPECT_EQ(ui.active_pane, 0);
  EXPECT_EQ(ui.remote_pane.cmds, (std::vector<FileCmd>{FileCmd{FileCmd::ShowDrives{}}}));
  EXPECT_EQ(ui.local_pane.local_cmds,
            (std::vector<gui::LocalPaneCmd>{{gui::LocalPaneCmd::ShowDrives{}},
                                            {gui::LocalPaneCmd::KnownFolder{0}}}));
  // The toolbar entry closes it again without queueing more.
  run_toolbar_action(ui, 5);
  EXPECT_FALSE(ui.fm_open);
  EXPECT_EQ(ui.remote_pane.cmds.size(), 1u);

  // Without a transfer the close button closes at once; during one it asks.
  ui.fm_open = true;
  close_file_window(ui);
  EXPECT_FALSE(ui.fm_open);
  ui.fm_open = true;
  ui.transfer_progress = gui::TransferProgress{"업로드: a", 0.5f};
  close_file_window(ui);
  EXPECT_TRUE(ui.fm_open && ui.fm_close_confirm);
  stop_and_close(ui);
  EXPECT_FALSE(ui.fm_open || ui.fm_close_confirm || ui.transfer_progress);
  EXPECT_EQ(ui.remote_pane.cmds.back(), FileCmd{FileCmd::CancelAll{}});
}

// The window closed with a remote file selected and opened again: both panes leave the last
// folder at once, so nothing chosen then can be asked for, neither from the rows that still
// show until the drives come nor once they have come.
TEST(FileWindowLifecycle, ReopeningStartsWithNothingChosen) {
  UiState ui = gui::new_ui_state("local", "");
  run_toolbar_action(ui, 5);
  gui::navigate_pane(ui, true, "C:\\");
  gui::take_pane_listing(ui.remote_pane, "C:\\", "C:\\",
                         {row("remote-a.txt", false), row("remote-b.txt", false)});
  ui.remote_pane.selection = {"remote-b.txt"};
  ui.local_pane.path = ui.local_pane.listing_path = "/home/me";
  ui.local_pane.listing = {row("local.txt", false)};
  ui.local_pane.selection = {"local.txt"};
  ASSERT_TRUE(receive_enabled(ui));
  close_file_window(ui);
  ASSERT_FALSE(ui.fm_open);
  ui.remote_pane.cmds.clear();
  ui.local_pane.local_cmds.clear();

  run_toolbar_action(ui, 5);
  EXPECT_EQ(ui.remote_pane.path, "");
  EXPECT_TRUE(ui.remote_pane.selection.empty());
  EXPECT_EQ(ui.local_pane.path, "");
  EXPECT_TRUE(ui.local_pane.selection.empty());
  EXPECT_EQ(ui.remote_pane.cmds, (std::vector<FileCmd>{FileCmd{FileCmd::ShowDrives{}}}));
  EXPECT_FALSE(receive_enabled(ui));
  EXPECT_FALSE(send_enabled(ui));

  // The old rows still show; a name selected on them sends nothing.
  ui.local_pane.path = ui.local_pane.listing_path = "/home/me";  // the home folder listed
  ui.remote_pane.selection = {"remote-b.txt"};
  EXPECT_FALSE(receive_enabled(ui));
  ui.transfer_status = "";
  receive_selection(ui);
  EXPECT_EQ(ui.remote_pane.cmds.size(), 1u);
  EXPECT_EQ(ui.transfer_status, "");

  // The drives come: still nothing chosen.
  gui::take_pane_listing(ui.remote_pane, "", "", {});
  EXPECT_TRUE(ui.remote_pane.selection.empty());
  EXPECT_FALSE(receive_enabled(ui));
}

// A new folder opened while the last one's rows still show: a selection on those rows, however
// it came about, builds no download, delete, rename or copy; neither does it once the file
// client has taken the folder but not yet listed it. The new folder's rows, once in, do.
TEST(FileWindowReceive, NothingIsBuiltFromTheRowsOfAnotherFolder) {
  UiState ui = gui::new_ui_state("local", "");
  ui.local_pane.path = ui.local_pane.listing_path = "/home/me";
  auto& remote = ui.remote_pane;
  gui::take_pane_listing(remote, "C:\\", "C:\\", {row("same.txt", false), row("x", false)});
  gui::navigate_pane(ui, true, "C:\\sub");
  remote.cmds.clear();

  const auto nothing_built = [&ui, &remote](const char* when) {
    remote.selection = {"same.txt"};
    EXPECT_FALSE(receive_enabled(ui)) << when;
    receive_selection(ui);
    remote.dialog = 3;
    confirm_delete_dialog(ui, true);
    remote.selection = {"same.txt"};
    remote.dialog = 2;
    remote.dialog_subject = "same.txt";
    remote.dialog_text = "renamed.txt";
    confirm_name_dialog(ui, true);
    EXPECT_EQ(remote.dialog, 0) << when;
    EXPECT_TRUE(gui::pane_chosen_names(remote).empty()) << when;
    EXPECT_TRUE(remote.cmds.empty()) << when;
  };
  nothing_built("asked for");
  // The file client took the folder (its path moved) and published something else meanwhile.
  gui::take_pane_listing(remote, "C:\\sub", "C:\\", remote.listing);
  nothing_built("taken");

  // C:\sub's rows, with a namesake of the old row: the old selection is gone with the folder.
  remote.selection = {"same.txt"};
  gui::take_pane_listing(remote, "C:\\sub", "C:\\sub", {row("same.txt", false)});
  EXPECT_TRUE(remote.selection.empty());
  remote.selection = {"same.txt"};
  receive_selection(ui);
  EXPECT_EQ(remote.cmds,
            (std::vector<FileCmd>{download("C:\\sub\\same.txt", "/home/me/same.txt")}));

  // A new listing of the same folder keeps the names still there.
  remote.selection = {"same.txt", "other"};
  gui::take_pane_listing(remote, "C:\\sub", "C:\\sub",
                         {row("other", false), row("new.txt", false)});
  EXPECT_EQ(remote.selection, (std::vector<std::string>{"other"}));
}

}  // namespace
}  // namespace quonvel::viewer::screens
