// The remote pane against a real file client: the folder the operator asked for is the one the
// pane names and acts on, whatever order the answers come in and however late the file client
// takes the requests; the dialogs act where they were opened; 받기 asks before it replaces.
#include "viewer/gui/pane_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>

#include <fmt/format.h>

#include "base/testing/temp_dir.h"
#include "file_client/testing/harness.h"
#include "viewer/screens/file_dialogs.h"
#include "viewer/screens/file_window.h"

namespace quonvel::viewer::screens {
namespace {

namespace fs = std::filesystem;
using filexfer::FileCmd;
using gui::UiState;
using protocol::FileMsg;
using protocol::ListingEntry;

std::vector<ListingEntry> rows_of(const std::string& folder) {
  return {{folder.substr(folder.rfind('\\') + 1) + "-only.txt", 1, 0, false},
          {"same.txt", 2, 0, false}};
}

// The user interface and the file client as the application core joins them: the pane's
// commands are sent (and counted) after a pass, the file client takes them when it gets to
// them, and the core copies what the file client published into the pane.
struct Joined {
  UiState ui = gui::new_ui_state("local", "");
  file_client::testing::WorkerHarness client;
  std::deque<FileCmd> on_the_way;
  std::uint64_t folder_asks_sent = 0;

  gui::FilePaneState& pane() { return ui.remote_pane; }
  void send() {
    for (auto& cmd : std::exchange(ui.remote_pane.cmds, {})) {
      if (gui::is_folder_request(cmd)) ++folder_asks_sent;
      on_the_way.push_back(std::move(cmd));
    }
  }
  // The file client takes what was sent; the ids of the requests it sent out.
  std::vector<std::uint32_t> take() {
    while (!on_the_way.empty()) {
      client.cmd(std::move(on_the_way.front().body));
      on_the_way.pop_front();
    }
    std::vector<std::uint32_t> ids;
    for (const auto& m : client.sent()) ids.push_back(m.id);
    return ids;
  }
  void copy() {
    auto v = client.view();
    gui::take_pane_listing(ui.remote_pane, v.remote_path, v.listing_path, v.listing,
                           v.folder_asks == folder_asks_sent);
  }
  void open(const std::string& folder) {
    gui::navigate_pane(ui, true, folder);
    send();
  }
};

// Row 1 of the report, in every order: sub is asked for, then at once huge. Sub's answer, the
// file client taking huge, huge's answer and sub's re-listing come in every order, with the
// pane copying the file client's state after each. The pane names huge throughout; its rows
// are current only once they are huge's, and nothing can be chosen from rows of another folder.
TEST(PaneFolder, TheFolderAskedForWhateverTheOrder) {
  enum Event { SubAnswer, HugeTaken, HugeAnswer, SubRelist };
  std::vector<int> order = {SubAnswer, HugeTaken, HugeAnswer, SubRelist};
  int orders = 0;
  do {
    // huge can only be answered once the file client took it.
    if (std::find(order.begin(), order.end(), HugeTaken) >
        std::find(order.begin(), order.end(), HugeAnswer))
      continue;
    ++orders;
    SCOPED_TRACE(fmt::format("order {}{}{}{}", order[0], order[1], order[2], order[3]));
    Joined j;
    j.open("C:\\docs");
    const std::uint32_t docs = j.take().at(0);
    j.client.peer(docs, FileMsg::DirListing{rows_of("C:\\docs")});
    j.copy();
    ASSERT_TRUE(gui::pane_rows_current(j.pane()));
    // A folder is made in docs; its Done sends docs' re-listing, answered later.
    j.client.cmd(FileCmd::NewFolder{"C:\\docs\\new"});
    j.client.peer(j.take().at(0), FileMsg::Done{});
    const std::uint32_t relist = j.take().at(0);
    j.open("C:\\docs\\sub");
    const std::uint32_t sub = j.take().at(0);
    j.open("C:\\huge");
    std::uint32_t huge = 0;
    for (int e : order) {
      switch (e) {
        case SubAnswer:
          j.client.peer(sub, FileMsg::DirListing{rows_of("C:\\docs\\sub")});
          break;
        case HugeTaken:
          huge = j.take().at(0);
          break;
        case HugeAnswer:
          j.client.peer(huge, FileMsg::DirListing{rows_of("C:\\huge")});
          break;
        case SubRelist:
          j.client.peer(relist, FileMsg::DirListing{rows_of("C:\\docs")});
          break;
      }
      j.copy();
      const auto& p = j.pane();
      EXPECT_EQ(p.path, "C:\\huge") << "after event " << e;
      const bool huge_in = std::find(order.begin(), order.end(), HugeAnswer) <=
                           std::find(order.begin(), order.end(), e);
      EXPECT_EQ(gui::pane_rows_current(p), huge_in) << "after event " << e;
      EXPECT_EQ(gui::pane_awaiting(p), !huge_in);
      if (gui::pane_rows_current(p)) EXPECT_EQ(p.listing, rows_of("C:\\huge"));
      // Whatever is selected on rows not current, nothing is built from it.
      j.pane().selection = {"same.txt"};
      if (!huge_in) EXPECT_TRUE(gui::pane_chosen_names(p).empty());
      j.pane().selection.clear();
    }
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 12);
}

// A failed listing puts the pane back on the rows it shows and says why; an unreadable one too.
TEST(PaneFolder, AFailedListingSaysWhy) {
  Joined j;
  j.open("C:\\docs");
  j.client.peer(j.take().at(0), FileMsg::DirListing{rows_of("C:\\docs")});
  j.copy();
  j.open("C:\\locked");
  j.client.peer(j.take().at(0), FileMsg::Error{"C:\\locked: access denied"});
  j.copy();
  EXPECT_EQ(j.pane().path, "C:\\docs");
  EXPECT_TRUE(gui::pane_rows_current(j.pane()));
  EXPECT_EQ(j.client.view().status,
            "폴더를 열 수 없습니다: C:\\locked: access denied (C:\\locked)");
}

// Each dialog opened on sub and confirmed after the pane moved to huge (whose rows hold a
// namesake) sends nothing and says so; confirmed where it was opened it acts on that folder.
TEST(PaneFolder, EachDialogActsWhereItWasOpened) {
  for (std::uint8_t dialog : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
    for (bool moved : {false, true}) {
      SCOPED_TRACE(fmt::format("dialog {} moved {}", dialog, moved));
      UiState ui = gui::new_ui_state("local", "");
      auto& pane = ui.remote_pane;
      gui::take_pane_listing(pane, "C:\\docs\\sub", "C:\\docs\\sub", rows_of("C:\\docs\\sub"));
      pane.selection = {"same.txt"};
      gui::open_pane_dialog(pane, dialog, gui::pane_chosen_names(pane));
      pane.dialog_text = "renamed";
      if (moved) {
        gui::navigate_pane(ui, true, "C:\\huge");
        gui::take_pane_listing(pane, "C:\\huge", "C:\\huge", rows_of("C:\\huge"));
      }
      pane.cmds.clear();
      ui.transfer_status.clear();
      if (dialog == 3) {
        confirm_delete_dialog(ui, true);
      } else {
        EXPECT_TRUE(confirm_name_dialog(ui, true));
      }
      EXPECT_EQ(pane.dialog, 0);
      if (moved) {
        EXPECT_TRUE(pane.cmds.empty());
        EXPECT_TRUE(ui.transfer_status.find("C:\\docs\\sub") != std::string::npos)
            << ui.transfer_status;
        continue;
      }
      ASSERT_EQ(pane.cmds.size(), 1u);
      const FileCmd expected = dialog == 1 ? FileCmd{FileCmd::NewFolder{"C:\\docs\\sub\\renamed"}}
                               : dialog == 2
                                   ? FileCmd{FileCmd::Rename{"C:\\docs\\sub\\same.txt", "renamed"}}
                                   : FileCmd{FileCmd::Delete{"C:\\docs\\sub\\same.txt"}};
      EXPECT_EQ(pane.cmds[0], expected);
    }
  }
}

// A delete whose entries left the listing while it was open sends nothing and says so.
TEST(PaneFolder, ADeleteThatSendsNothingSaysSo) {
  UiState ui = gui::new_ui_state("local", "");
  auto& pane = ui.remote_pane;
  gui::take_pane_listing(pane, "C:\\d", "C:\\d", rows_of("C:\\d"));
  pane.selection = {"same.txt"};
  gui::open_pane_dialog(pane, 3, gui::pane_chosen_names(pane));
  gui::take_pane_listing(pane, "C:\\d", "C:\\d", {{"other.txt", 1, 0, false}});
  confirm_delete_dialog(ui, true);
  EXPECT_TRUE(pane.cmds.empty());
  EXPECT_EQ(ui.transfer_status, "삭제: 선택한 항목이 목록에 없어 삭제하지 않았습니다.");
}

// 받기 of files whose names exist in the local folder (a dot file too) asks first; only the
// answer sends them. Names that do not exist go at once.
TEST(PaneFolder, ReceiveAsksBeforeReplacingALocalFile) {
  base::testing::TempDir tmp;
  std::ofstream(tmp.path() / "existing.txt") << "keep";
  std::ofstream(tmp.path() / ".bashrc") << "keep";
  for (auto answer : {DialogAnswer::Cancel, DialogAnswer::Ok}) {
    UiState ui = gui::new_ui_state("local", "");
    ui.local_pane.path = ui.local_pane.listing_path = tmp.path().string();
    auto& remote = ui.remote_pane;
    gui::take_pane_listing(remote, "C:\\r", "C:\\r",
                           {{"existing.txt", 1, 0, false}, {".bashrc", 1, 0, false}});
    remote.selection = {"existing.txt", ".bashrc"};
    receive_selection(ui);
    EXPECT_TRUE(remote.cmds.empty());
    ASSERT_TRUE(ui.pending_overwrite);
    EXPECT_EQ(ui.pending_overwrite->conflicts,
              (std::vector<std::string>{"existing.txt", ".bashrc"}));
    answer_overwrite(ui, answer);
    if (answer == DialogAnswer::Cancel) {
      EXPECT_TRUE(remote.cmds.empty());
      EXPECT_EQ(ui.transfer_status, "전송을 취소했습니다.");
    } else {
      EXPECT_EQ(remote.cmds.size(), 2u);
      EXPECT_EQ(ui.transfer_status, "받기: 2개(덮어쓰기)");
    }
  }
  UiState ui = gui::new_ui_state("local", "");
  ui.local_pane.path = ui.local_pane.listing_path = tmp.path().string();
  gui::take_pane_listing(ui.remote_pane, "C:\\r", "C:\\r", {{"new.txt", 1, 0, false}});
  ui.remote_pane.selection = {"new.txt"};
  receive_selection(ui);
  EXPECT_FALSE(ui.pending_overwrite);
  EXPECT_EQ(ui.remote_pane.cmds.size(), 1u);
}

}  // namespace
}  // namespace quonvel::viewer::screens
