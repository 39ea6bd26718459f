/*
 * Tests the two-pane file manager in a headless ImGui context. Pure helpers (parents, drive names,
 * size, date and label formatting, chosen names, path joining) are called directly. PaneFixture
 * draws both panes on every pass and feeds clicks, keys and typed text at points taken from the
 * pane's layout. Each test checks what the pane leaves behind: the side's command queue (FileCmd
 * remote, LocalPaneCmd local), the selection, the dialog fields and clip, or the colours and texts
 * in the draw data. The coordinate constants and the 35-point row pitch copy draw_file_pane's
 * layout, so a layout change there must be copied here.
 */
#include "viewer/gui/file_pane.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <ctime>

#include "viewer/gui/icons.h"
#include "viewer/gui/listing_texts.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::gui {
namespace {

using filexfer::FileCmd;
using protocol::ListingEntry;
using testing::has_colour_in;
using testing::HeadlessGui;

// Both panes side by side as the file-manager window lays them out.
constexpr Rect kLocal{0, 0, 590, 720}, kRemote{590, 0, 1180, 720};
// Local pane: the content column starts at 92 + 10; the navigation row at 8 + 20 + 6, the
// toolbar 31 below it, the list frame 34 below that with its 24-point header and 1-point line.
constexpr float kX = 102, kNavY = 34, kToolY = 65, kListY = 99 + 25;
// Toolbar buttons: 27 wide, 4 apart, a separator taking 7 and its two gaps.
constexpr float kFav = kX, kMkdir = kX + 42, kCut = kX + 84, kCopy = kCut + 31, kPaste = kCopy + 31,
                kRename = kPaste + 42, kDelete = kRename + 31;

// Builds a listing from short names where a trailing "/" marks a folder: "a/" becomes folder "a"
// of size 0, "b.txt" a file of size 10, both with time 0, which format_entry_date turns into an
// empty date.
std::vector<ListingEntry> rows(std::initializer_list<const char*> names) {
  std::vector<ListingEntry> out;
  for (const char* n : names) {
    std::string s = n;
    // The emptiness check comes first because back() on an empty string is undefined.
    bool dir = !s.empty() && s.back() == '/';
    if (dir) s.pop_back();
    out.push_back({s, dir ? 0u : 10u, 0, dir});
  }
  return out;
}

// Holds a headless GUI the size of the file-manager window and a fresh UiState; the icons are
// loaded because enabled_at reads the toolbar icons' tints.
struct PaneFixture {
  HeadlessGui gui{ImVec2(1180, 720)};
  UiState ui = new_ui_state("", "");
  PaneFixture() { load_icons(ui, gui.textures(), embedded_icon); }
  // Both panes are drawn on every pass, so an input reaches whichever pane lies under it, and the
  // tests can check that the other pane did nothing.
  std::function<void()> body() {
    return [this] {
      draw_file_pane(ui, kLocal, false);
      draw_file_pane(ui, kRemote, true);
    };
  }
  ImDrawData* pass() { return gui.pass(body()); }
  void click(float x, float y) { gui.click(x, y, body()); }
  // The key goes down in one pass and up in the next, with the modifiers held only for the down
  // pass, so the pane sees exactly one press. The context is set first because GetIO acts on the
  // current context.
  void press(ImGuiKey k, bool shift = false, bool ctrl = false) {
    ImGui::SetCurrentContext(gui.context());
    ImGui::GetIO().KeyShift = shift;
    ImGui::GetIO().KeyCtrl = ctrl;
    gui.key(k, true);
    pass();
    gui.key(k, false);
    ImGui::GetIO().KeyShift = false;
    ImGui::GetIO().KeyCtrl = false;
    pass();
  }
  // The tint of the toolbar icon at x in the local pane: TEXT enabled, TEXT_DIM disabled.
  bool enabled_at(const ImDrawData* d, float x) {
    // Enabled means TEXT is painted and TEXT_DIM is not, inside the 27 × 30 button box at x.
    return has_colour_in(d, TEXT, ImVec2(x, kToolY), ImVec2(x + 27, kToolY + 30)) &&
           !has_colour_in(d, TEXT_DIM, ImVec2(x, kToolY), ImVec2(x + 27, kToolY + 30));
  }
  // A point inside row i: the list top, then 16 down, then 35 per row; row_y(1) = 124 + 16 + 35 =
  // 175.
  float row_y(std::size_t i) const { return kListY + 16 + static_cast<float>(i) * 35; }
};

TEST(FilePaneHelpers, UpTargetsParentsAndNames) {
  struct Case {
    const char* path;
    std::optional<std::string> up;
  } cases[] = {
      {"C:\\Users", std::nullopt},
      {"C:\\Users\\me", "C:\\Users"},
      {"C:\\Users\\me\\", "C:\\Users"},
      {"C:\\", std::nullopt},
      {"/home", "/"},
      {"/home/me/", "/home"},
      {"/", std::nullopt},
      {"relative", std::nullopt},
  };
  // A drive letter's first level ("C:\Users") goes up to the drive list, while a POSIX first level
  // goes to "/". A trailing separator is ignored, and a root or relative path gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(pane_up_target(c.path), c.up) << c.path;
  // The last name skips a trailing separator, and a bare drive root has no name at all.
  EXPECT_EQ(path_last_name("C:\\data\\b.txt"), "b.txt");
  EXPECT_EQ(path_last_name("/srv/x/"), "x");
  EXPECT_EQ(path_last_name("C:\\"), "");
  // Only the backslash after a letter is dropped; "\", "/" and whole "/" paths stay as they are.
  EXPECT_EQ(drive_card_name("C:\\"), "C:");
  EXPECT_EQ(drive_card_name("D:"), "D:");
  EXPECT_EQ(drive_card_name("\\"), "\\");
  EXPECT_EQ(drive_card_name("/"), "/");
  EXPECT_EQ(drive_card_name("/media/me/USB"), "/media/me/USB");
}

TEST(FilePaneHelpers, SelectedDriveCards) {
  // The drives include a path that is a plain text prefix of another ("data" and "data2"), so
  // matching has to respect whole path components.
  std::vector<std::string> posix = {"/", "/home/me/data", "/home/me/data2"};
  auto selected = [&](const std::vector<std::string>& d, std::string_view path) {
    std::vector<bool> out;
    for (std::size_t i = 0; i < d.size(); ++i) out.push_back(drive_card_selected(d, i, path));
    return out;
  };
  // Only the most specific matching drive is selected: "/home/me/data/x" marks data and not "/",
  // and "/home/me/database" falls back to "/" because "data" is not a whole component of it.
  EXPECT_EQ(selected(posix, "/home/me/data/x"), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(selected(posix, "/home/me/data2"), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(selected(posix, "/home/me/database"), (std::vector<bool>{true, false, false}));
  // POSIX drives compare case-sensitively, so "/Home" only matches "/"; an empty path (the drive
  // list) selects no card.
  EXPECT_EQ(selected(posix, "/Home/me/data"), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(selected(posix, ""), (std::vector<bool>{false, false, false}));
  std::vector<std::string> letters = {"C:\\", "D:\\"};
  EXPECT_EQ(selected(letters, "c:\\users"), (std::vector<bool>{true, false}));
}

TEST(FilePaneHelpers, SizesDatesAndLabels) {
  struct {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {512, "512 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1536, "1.5 KB"},
               {2 * 1024 * 1024, "2.0 MB"},
               {1ull << 50, "1024.0 TB"}};
  // Below 1024 the size is shown in bytes, and from 1024 up with one decimal. TB is the top unit,
  // so 2^50 bytes reads "1024.0 TB" rather than moving on to a larger unit.
  for (const auto& s : sizes) EXPECT_EQ(format_entry_size(s.bytes), s.text) << s.bytes;

  // TZ is saved and forced to UTC so the local-time conversion gives fixed hours, then restored so
  // later tests see the old zone; tzset makes the C library read TZ again after each change.
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::uint64_t midnight = 1709769600;  // 2024-03-07 00:00 UTC
  // A 12-hour clock with 오전/오후: hour 0 reads 12 오전, noon reads 12 오후, and minutes keep two digits
  // (1:09, 3:05).
  EXPECT_EQ(format_entry_date(midnight), "2024-03-07 오전 12:00");
  EXPECT_EQ(format_entry_date(midnight + 60 * 60 + 9 * 60), "2024-03-07 오전 1:09");
  EXPECT_EQ(format_entry_date(midnight + 12 * 3600), "2024-03-07 오후 12:00");
  EXPECT_EQ(format_entry_date(midnight + 15 * 3600 + 5 * 60), "2024-03-07 오후 3:05");
  // Zero and the largest value both give an empty text rather than a date.
  EXPECT_EQ(format_entry_date(0), "");
  EXPECT_EQ(format_entry_date(~0ull), "");
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  EXPECT_EQ(shorten_label("USB", 64).text, "USB");
  EXPECT_FALSE(shorten_label("USB", 64).shortened);
  // 64 points hold 10 ASCII characters; cut, 8 stay (8 × 6.325 ≤ 64 − 12.65).
  auto cut = shorten_label("ABCDEFGHIJKL", 64);
  EXPECT_EQ(cut.text, "ABCDEFGH..");
  EXPECT_TRUE(cut.shortened);
  // Wide Hangul glyphs are cut sooner than ASCII: of six, four stay before the "..".
  EXPECT_EQ(shorten_label("가나다라마바", 64).text, "가나다라..");
}

// queue_pane_op turns each PaneOp into the same operation for its side: a FileCmd in cmds for the
// remote pane, a LocalPaneCmd in local_cmds for the local one.
TEST(FilePaneOps, QueuedAsEachSidesCommand) {
  UiState ui = new_ui_state("", "");
  std::vector<PaneOp> ops = {
      {PaneOp::Delete{"/a"}},       {PaneOp::Rename{"/a", "b"}},  {PaneOp::NewFolder{"/n"}},
      {PaneOp::Move{"/a", "/b/a"}}, {PaneOp::Copy{"/a", "/c/a"}}, {PaneOp::KnownFolder{3}},
  };
  for (const auto& op : ops) {
    queue_pane_op(ui, true, op);
    queue_pane_op(ui, false, op);
  }
  std::vector<FileCmd> remote = {{FileCmd::Delete{"/a"}},
                                 {FileCmd::Rename{"/a", "b"}},
                                 {FileCmd::NewFolder{"/n"}},
                                 {FileCmd::Move{"/a", "/b/a"}},
                                 {FileCmd::Copy{"/a", "/c/a"}},
                                 {FileCmd::OpenKnownFolder{protocol::KnownFolderKind::Downloads}}};
  std::vector<LocalPaneCmd> local = {
      {LocalPaneCmd::Delete{"/a"}},       {LocalPaneCmd::Rename{"/a", "b"}},
      {LocalPaneCmd::NewFolder{"/n"}},    {LocalPaneCmd::Move{"/a", "/b/a"}},
      {LocalPaneCmd::Copy{"/a", "/c/a"}}, {LocalPaneCmd::KnownFolder{3}}};
  EXPECT_EQ(ui.remote_pane.cmds, remote);
  EXPECT_EQ(ui.local_pane.local_cmds, local);
  // Each side fills one queue only, so the remote local_cmds and the local cmds stay empty.
  EXPECT_TRUE(ui.remote_pane.local_cmds.empty());
  EXPECT_TRUE(ui.local_pane.cmds.empty());
}

// The up button is the first navigation button at (kX + 13, kNavY + 13).
TEST(FilePane, UpButtonFollowsThePathsStyle) {
  struct Case {
    const char* path;
    std::optional<std::string> opened;  // none: the drives are asked for
  } cases[] = {{"C:\\Users", std::nullopt}, {"C:\\Users\\me", "C:\\Users"}, {"/home", "/"}};
  for (const auto& c : cases) {
    PaneFixture f;
    f.ui.local_pane.path = c.path;
    f.ui.local_pane.selection = {"x"};
    f.click(kX + 13, kNavY + 13);
    // One click queues exactly one command, moves path to the target at once (empty for the drive
    // list) and clears the selection made in the old folder.
    ASSERT_EQ(f.ui.local_pane.local_cmds.size(), 1u) << c.path;
    if (c.opened) {
      EXPECT_EQ(f.ui.local_pane.local_cmds[0], LocalPaneCmd{LocalPaneCmd::ListDir{*c.opened}});
      EXPECT_EQ(f.ui.local_pane.path, *c.opened);
    } else {
      EXPECT_EQ(f.ui.local_pane.local_cmds[0], LocalPaneCmd{LocalPaneCmd::ShowDrives{}});
      EXPECT_EQ(f.ui.local_pane.path, "");
    }
    EXPECT_TRUE(f.ui.local_pane.selection.empty());
  }
  PaneFixture f;  // nothing happens on the drive list
  // The default path is the drive list, which has no parent, so the click queues nothing.
  f.click(kX + 13, kNavY + 13);
  EXPECT_TRUE(f.ui.local_pane.local_cmds.empty());
}

TEST(FilePane, PathFieldEnterOpensOrShowsDrives) {
  struct Case {
    const char* typed;
    std::optional<std::string> opened;
  } cases[] = {{"내 PC", std::nullopt},
               {"  고객 PC ", std::nullopt},
               {"   ", std::nullopt},
               {" /srv/data ", "/srv/data"}};
  // The typed text is trimmed. Either pane's drive-list label ("내 PC" or "고객 PC") and a blank
  // entry ask for the drives; anything else is listed as a folder.
  for (const auto& c : cases) {
    PaneFixture f;
    f.ui.local_pane.path = "/home";
    f.pass();
    // After a pass, path_edit mirrors path.
    EXPECT_EQ(f.ui.local_pane.path_edit, "/home");
    f.click(kX + 150, kNavY + 13);  // into the field
    ImGui::SetCurrentContext(f.gui.context());
    // Ctrl+A selects the field's text so the typed text replaces it.
    f.press(ImGuiKey_A, false, true);  // select all
    f.gui.type(c.typed);
    // A pass between typing and Enter lets the typed characters reach the field first.
    f.pass();
    f.press(ImGuiKey_Enter);
    ASSERT_EQ(f.ui.local_pane.local_cmds.size(), 1u) << c.typed;
    if (c.opened) {
      EXPECT_EQ(f.ui.local_pane.local_cmds[0], LocalPaneCmd{LocalPaneCmd::ListDir{*c.opened}});
    } else {
      EXPECT_EQ(f.ui.local_pane.local_cmds[0], LocalPaneCmd{LocalPaneCmd::ShowDrives{}});
      f.pass();
      // Once the drives are asked for, the field goes back to following the pane and shows the
      // local drive list's label.
      EXPECT_EQ(f.ui.local_pane.path_edit, "내 PC");  // the field follows the pane again
    }
  }
}

TEST(FilePane, ToolbarEnablingAndDialogs) {
  PaneFixture f;
  f.ui.local_pane.path = f.ui.local_pane.listing_path = "/d";
  f.ui.local_pane.listing = rows({"a/", "b.txt", "c.txt", "d.txt"});
  f.ui.local_pane.selection = {"a", "b.txt", "c.txt"};
  const ImDrawData* d = f.pass();
  // With three selected, one of them a folder: new folder and delete are enabled; cut, copy and
  // rename are not, and paste has no clip.
  EXPECT_TRUE(f.enabled_at(d, kMkdir));
  EXPECT_FALSE(f.enabled_at(d, kCut));
  EXPECT_FALSE(f.enabled_at(d, kCopy));
  EXPECT_FALSE(f.enabled_at(d, kPaste));
  EXPECT_FALSE(f.enabled_at(d, kRename));
  EXPECT_TRUE(f.enabled_at(d, kDelete));
  // The count shows the entries and the selected ones, in TEXT while something is selected and in
  // TEXT_MUTED when nothing is (410).
  auto count = f.gui.texts().find("4개 항목 · 3개 선택됨");
  ASSERT_TRUE(count) << f.gui.texts().dump();
  EXPECT_EQ(count->colour, TEXT);
  f.click(kDelete + 13, kToolY + 15);
  // Delete opens dialog 3, naming a multiple selection by its count instead of a name.
  EXPECT_EQ(f.ui.local_pane.dialog, 3);
  EXPECT_EQ(f.ui.local_pane.dialog_subject, "3개 항목");

  f.ui.local_pane.selection = {"c.txt"};
  f.click(kRename + 13, kToolY + 15);
  // Rename needs a single selection; dialog 2 fills both the edit text and the subject with that
  // name.
  EXPECT_EQ(f.ui.local_pane.dialog, 2);
  EXPECT_EQ(f.ui.local_pane.dialog_text, "c.txt");
  EXPECT_EQ(f.ui.local_pane.dialog_subject, "c.txt");
  f.click(kMkdir + 13, kToolY + 15);
  // New folder opens dialog 1 with an empty name, replacing the rename dialog's fields.
  EXPECT_EQ(f.ui.local_pane.dialog, 1);
  EXPECT_EQ(f.ui.local_pane.dialog_text, "");

  f.ui.local_pane.selection.clear();
  f.pass();
  auto plain = f.gui.texts().find("4개 항목");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->colour, TEXT_MUTED);
}

TEST(FilePane, CopyAndCutSlotsPaste) {
  PaneFixture f;
  auto& pane = f.ui.local_pane;
  pane.path = pane.listing_path = "/a";
  pane.listing = rows({"x.txt"});
  pane.selection = {"x.txt"};
  // Copy stores the full path, joined from path and name, with cut false.
  f.click(kCopy + 13, kToolY + 15);
  ASSERT_TRUE(pane.clip);
  EXPECT_EQ(pane.clip->path, "/a/x.txt");
  EXPECT_FALSE(pane.clip->cut);
  pane.path = pane.listing_path = "/b";  // another folder of the same pane
  f.click(kPaste + 13, kToolY + 15);
  // Two pastes of a copy give two identical Copy commands into the current folder, and the clip
  // stays for more.
  f.click(kPaste + 13, kToolY + 15);
  LocalPaneCmd copy{LocalPaneCmd::Copy{"/a/x.txt", "/b/x.txt"}};
  EXPECT_EQ(pane.local_cmds, (std::vector<LocalPaneCmd>{copy, copy}));
  EXPECT_TRUE(pane.clip);

  pane.local_cmds.clear();
  pane.path = pane.listing_path = "/a";
  // Cut marks the clip; pasting it into "/c/" gives a Move whose target has no doubled "/", after
  // which the clip is gone and paste is disabled again.
  f.click(kCut + 13, kToolY + 15);
  EXPECT_TRUE(pane.clip->cut);
  pane.path = pane.listing_path = "/c/";
  f.click(kPaste + 13, kToolY + 15);
  EXPECT_EQ(pane.local_cmds,
            (std::vector<LocalPaneCmd>{{LocalPaneCmd::Move{"/a/x.txt", "/c/x.txt"}}}));
  EXPECT_FALSE(pane.clip);
  EXPECT_FALSE(f.enabled_at(f.pass(), kPaste));

  // A local "a\b.txt" keeps its whole name: pasted as "b.txt" it would replace another file.
  pane.path = pane.listing_path = "/a";
  pane.listing = rows({"a\\b.txt"});
  pane.selection = {"a\\b.txt"};
  f.click(kCut + 13, kToolY + 15);
  pane.local_cmds.clear();
  pane.path = pane.listing_path = "/c";
  f.click(kPaste + 13, kToolY + 15);
  EXPECT_EQ(pane.local_cmds,
            (std::vector<LocalPaneCmd>{{LocalPaneCmd::Move{"/a/a\\b.txt", "/c/a\\b.txt"}}}));
}

TEST(FilePane, JoinsInThePathsStyle) {
  UiState ui = new_ui_state("", "");
  ui.remote_pane.path = "/srv";
  // On a remote "/" path backslashes in the name become "/". A drive root ("C:\") is not given a
  // second backslash.
  EXPECT_EQ(pane_join_path(ui, true, "a\\b"), "/srv/a/b");
  ui.remote_pane.path = "C:\\";
  EXPECT_EQ(pane_join_path(ui, true, "a"), "C:\\a");
  ui.remote_pane.path = "C:\\data";
  EXPECT_EQ(pane_join_path(ui, true, "a"), "C:\\data\\a");
  // On this PC a "\" belongs to the name: a delete of "a\b.txt" must not name a/b.txt.
  ui.local_pane.path = "/home/u";
  // The local join keeps the backslash as part of the name.
  EXPECT_EQ(pane_join_path(ui, false, "a\\b.txt"), "/home/u/a\\b.txt");
  ui.local_pane.path = "/";
  EXPECT_EQ(pane_join_path(ui, false, "x"), "/x");
  ui.remote_pane.selection = {"x", "y"};
  // selected_entry_name is the last entry in the selection, and empty when nothing is selected.
  EXPECT_EQ(selected_entry_name(ui, true), "y");
  EXPECT_EQ(selected_entry_name(ui, false), "");

  // A double click on a remote "/" folder row opens it joined with "/".
  PaneFixture f;
  f.ui.remote_pane.path = f.ui.remote_pane.listing_path = "/srv";
  f.ui.remote_pane.listing = rows({"sub/", "f.txt"});
  const float x = kRemote.min_x + 100;
  // The mouse is moved over row 0 and held there for one pass before the presses.
  f.gui.move_mouse(x, f.row_y(0));
  f.pass();
  // Two press and release cycles at the same spot make ImGui report a double click on the row.
  for (int i = 0; i < 2; ++i) {
    f.gui.mouse_down(true);
    f.pass();
    f.gui.mouse_down(false);
    f.pass();
  }
  // The double click also makes the remote pane the active one.
  EXPECT_EQ(f.ui.active_pane, 1);
  EXPECT_EQ(f.ui.remote_pane.cmds, (std::vector<FileCmd>{{FileCmd::ListDir{"/srv/sub"}}}));
  EXPECT_EQ(f.ui.remote_pane.path, "/srv/sub");
}

TEST(FilePane, PointerSelection) {
  PaneFixture f;
  auto& pane = f.ui.local_pane;
  pane.path = pane.listing_path = "/d";
  pane.listing = rows({"a/", "b", "c", "d", "e"});
  // A plain click selects just that row and makes the local pane active.
  f.click(200, f.row_y(1));
  EXPECT_EQ(f.ui.active_pane, 0);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"b"}));
  ImGui::SetCurrentContext(f.gui.context());
  ImGui::GetIO().KeyShift = true;
  // Shift extends from the last clicked row b to d in listing order.
  f.click(200, f.row_y(3));
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"b", "c", "d"}));
  ImGui::GetIO().KeyShift = false;
  ImGui::GetIO().KeyCtrl = true;
  // Ctrl toggles: c is removed and a is appended, so the selection keeps click order rather than
  // row order.
  f.click(200, f.row_y(2));
  f.click(200, f.row_y(0));
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"b", "d", "a"}));
  ImGui::GetIO().KeyCtrl = false;
  const ImDrawData* d = f.pass();
  // Alpha 89 of 255 is the 35 % accent fill; a is painted with it and the deselected c is not.
  EXPECT_TRUE(has_colour_in(d, rgba(0, 130, 230, 89), ImVec2(kX, f.row_y(0) - 16),
                            ImVec2(587, f.row_y(0) + 16)));
  EXPECT_FALSE(has_colour_in(d, rgba(0, 130, 230, 89), ImVec2(kX, f.row_y(2) - 15),
                             ImVec2(587, f.row_y(2) + 15)));
  // A double click on a file does nothing.
  pane.local_cmds.clear();
  // A double click on a file row queues nothing.
  f.click(200, f.row_y(4));
  f.click(200, f.row_y(4));
  EXPECT_TRUE(pane.local_cmds.empty());
}

// While a new folder's listing is awaited the last folder's rows still show: they take no
// click, double click or key, and a selection on them enables no operation.
TEST(FilePane, RowsOfAnotherFolderTakeNoClicksOrKeys) {
  PaneFixture f;
  auto& pane = f.ui.local_pane;
  pane.path = "/d/sub";
  pane.listing_path = "/d";
  pane.listing = rows({"a/", "b", "c"});
  // With listing_path behind path the rows belong to the previous folder: the click still
  // activates the pane but selects nothing.
  f.click(200, f.row_y(1));
  EXPECT_EQ(f.ui.active_pane, 0);
  EXPECT_TRUE(pane.selection.empty());
  f.click(200, f.row_y(0));
  f.click(200, f.row_y(0));
  // A double click on stale folder "a" would join it with the new path, so it must queue nothing.
  EXPECT_TRUE(pane.local_cmds.empty()) << "a double click on folder a opened /d/sub/a";
  f.press(ImGuiKey_DownArrow);
  f.press(ImGuiKey_A, false, true);
  EXPECT_TRUE(pane.selection.empty());
  pane.selection = {"a"};
  f.press(ImGuiKey_Enter);
  EXPECT_TRUE(pane.local_cmds.empty());

  // A selection set straight into the state still enables nothing while the rows are stale, and
  // clicking delete or copy opens no dialog and makes no clip.
  pane.selection = {"b"};
  const ImDrawData* d = f.pass();
  for (float x : {kCut, kCopy, kRename, kDelete}) EXPECT_FALSE(f.enabled_at(d, x)) << x;
  f.click(kDelete + 13, kToolY + 15);
  f.click(kCopy + 13, kToolY + 15);
  EXPECT_EQ(pane.dialog, 0);
  EXPECT_FALSE(pane.clip);

  // The folder's own rows came: the same selection now acts.
  pane.listing_path = pane.path;
  d = f.pass();
  for (float x : {kCut, kCopy, kRename, kDelete}) EXPECT_TRUE(f.enabled_at(d, x)) << x;
  f.click(kCopy + 13, kToolY + 15);
  ASSERT_TRUE(pane.clip);
  EXPECT_EQ(pane.clip->path, "/d/sub/b");
}

// What requests are built from: the selected names that are rows, in selection order, for a
// few names and for many; none while the rows shown are another folder's or the drive list's.
TEST(FilePaneHelpers, ChosenNamesAreSelectedRowsOfTheFolderShown) {
  // Both a short and a long selection are checked against the same rules.
  for (std::size_t n : {3u, 12u}) {
    FilePaneState pane;
    pane.path = pane.listing_path = "C:\\d";
    std::vector<std::string> want;
    for (std::size_t i = 0; i < n; ++i) {
      pane.listing.push_back({"r" + std::to_string(i), 1, 0, false});
      // The selection is built in reverse row order, so the result must keep selection order, not
      // listing order.
      pane.selection.insert(pane.selection.begin(), "r" + std::to_string(i));
      want.insert(want.begin(), "r" + std::to_string(i));
    }
    // "gone" is selected but is not a row, so it is left out.
    pane.selection.insert(pane.selection.begin() + 1, "gone");
    EXPECT_EQ(pane_chosen_names(pane), want) << n;
    // Nothing is chosen while the rows are another folder's, or on the drive list (empty path).
    pane.path = "C:\\d\\sub";
    EXPECT_TRUE(pane_chosen_names(pane).empty()) << n;
    pane.path = pane.listing_path = "";
    EXPECT_TRUE(pane_chosen_names(pane).empty()) << n;
  }
}

TEST(FilePane, KeyboardSelection) {
  PaneFixture f;
  auto& pane = f.ui.local_pane;
  pane.path = pane.listing_path = "/d";
  pane.listing = rows({"r0", "r1", "r2", "r3", "r4", "r5"});
  f.ui.active_pane = 0;
  pane.selection = {"r2"};
  // Shift+Down from r2 adds r3. The range stays anchored at r2, so Shift+Up shrinks it back before
  // growing it upwards to r1.
  f.press(ImGuiKey_DownArrow, true);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"r2", "r3"}));
  // A keyboard move sets pane_scroll_request, and the list uses it within the same pass.
  EXPECT_EQ(f.ui.pane_scroll_request, 2);  // taken by the list in the same pass
  f.press(ImGuiKey_UpArrow, true);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"r2"}));
  f.press(ImGuiKey_UpArrow, true);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"r2", "r1"}));
  f.press(ImGuiKey_DownArrow, true);
  f.press(ImGuiKey_DownArrow, true);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"r2", "r3"}));
  pane.selection = {"r4"};
  // PageUp from r4 goes to the first row, since a page holds more than the four rows above it.
  f.press(ImGuiKey_PageUp);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"r0"}));
  f.press(ImGuiKey_End);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"r5"}));
  // Ctrl+A selects all six rows.
  f.press(ImGuiKey_A, false, true);
  EXPECT_EQ(pane.selection.size(), 6u);
  // The other side is not active: its keys do nothing.
  f.ui.remote_pane.path = f.ui.remote_pane.listing_path = "/r";
  f.ui.remote_pane.listing = rows({"x", "y"});
  f.ui.remote_pane.selection = {"x"};
  // Keys go only to the active pane, so the remote selection stays as it is.
  f.press(ImGuiKey_DownArrow);
  EXPECT_EQ(f.ui.remote_pane.selection, (std::vector<std::string>{"x"}));

  pane.listing = rows({"only"});
  pane.selection.clear();
  // End with nothing selected picks the last row, even when it is the only one.
  f.press(ImGuiKey_End);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"only"}));

  // Enter opens the current folder.
  pane.listing = rows({"sub/", "f"});
  pane.selection = {"sub"};
  // Enter on a selected folder queues a listing of it joined to the current path.
  f.press(ImGuiKey_Enter);
  EXPECT_EQ(pane.local_cmds, (std::vector<LocalPaneCmd>{{LocalPaneCmd::ListDir{"/d/sub"}}}));
}

TEST(FilePane, KeysIgnoredWhileThePathFieldHasFocus) {
  PaneFixture f;
  auto& pane = f.ui.local_pane;
  pane.path = pane.listing_path = "/d";
  pane.listing = rows({"r0", "r1", "r2"});
  pane.selection = {"r0"};
  f.ui.active_pane = 0;
  // A click in the path field gives it the focus, so the arrow and End keys below must not move
  // the selection.
  f.click(kX + 150, kNavY + 13);
  f.press(ImGuiKey_DownArrow);
  f.press(ImGuiKey_End);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"r0"}));
  f.ui.widget_focused = true;  // another widget of the window holds the focus
  f.click(200, 700);           // leave the field (the empty end of the list)
  // widget_focused is set again after the click passes, so it holds during the key pass whatever
  // those passes did to it.
  f.ui.widget_focused = true;
  f.press(ImGuiKey_DownArrow);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"r0"}));
}

TEST(FilePane, DriveCardsLabelsAndTooltips) {
  PaneFixture f;
  // The drive labels include one too long for a 92-wide card, and the path is below the second
  // drive.
  f.ui.local_pane.drives = {"/", "/media/me/USB"};
  f.ui.local_pane.drive_labels = {"로컬 디스크", "A very long volume label"};
  f.ui.local_pane.path = "/media/me/USB/photos";
  f.ui.remote_pane.drives = {"/", "C:\\"};
  f.ui.remote_pane.path = "";
  const ImDrawData* d = f.pass();
  const auto& t = f.gui.texts();
  EXPECT_TRUE(t.painted("드라이브")) << t.dump();
  // Labels are cut by the width estimate, and the drive follows in parentheses; a "/" drive shows
  // its whole path, shortened too.
  EXPECT_TRUE(t.painted("로컬 디.."));  // the estimate cuts even this label
  EXPECT_TRUE(t.painted("(/)"));
  EXPECT_TRUE(t.painted("(/media..)"));  // a "/" drive is named by its whole path, shortened
  bool cut = false;
  for (const auto& p : t.texts())
    cut = cut || (p.text.starts_with("A very") && p.text.ends_with(".."));
  EXPECT_TRUE(cut) << t.dump();
  // A remote "/" drive with no label reads "컴퓨터", and a letter drive without a label shows only
  // its name.
  EXPECT_TRUE(t.painted("컴퓨터"));  // the remote "/" drive
  EXPECT_TRUE(t.painted("C:"));
  EXPECT_FALSE(t.painted("(C:)"));  // no label, so the name alone
  // The second local card (72 high, from 2 + 34 + 80) is the selected one.
  const float card2 = 36 + 80;
  // Alpha 77 of 255 is the 30 % accent fill, painted on the second card only, since the path lies
  // below that drive.
  EXPECT_TRUE(has_colour_in(d, rgba(0, 130, 230, 77), ImVec2(0, card2), ImVec2(92, card2 + 72)));
  EXPECT_FALSE(has_colour_in(d, rgba(0, 130, 230, 77), ImVec2(0, 36), ImVec2(92, 36 + 72)));

  f.gui.move_mouse(46, card2 + 30);
  // Two passes with the mouse held still let the hover tooltip appear; it gives the full label and
  // then the drive.
  f.pass();
  f.pass();
  EXPECT_TRUE(f.gui.texts().has_tooltip("A very long volume label (/media/me/USB)"));
  f.gui.move_mouse(46, 36 + 30);
  f.pass();
  EXPECT_TRUE(f.gui.texts().has_tooltip("로컬 디스크 (/)"));
  f.click(46, 36 + 30);
  // Clicking a card lists that drive's root.
  EXPECT_EQ(f.ui.local_pane.local_cmds.back(), LocalPaneCmd{LocalPaneCmd::ListDir{"/"}});
}

// The date column ends 10 points inside the rows' right edge: the list's edge, or the scroll
// bar's once the rows overflow; the header's "수정일" follows it.
TEST(FilePane, DateColumnStaysLeftOfTheScrollBar) {
  struct Case {
    std::size_t rows;
    bool overflows;
  };
  // 3 rows fit in the list; 40 rows of 35 points do not, so a scroll bar appears.
  for (const Case c : {Case{3, false}, Case{40, true}}) {
    PaneFixture f;
    f.ui.local_pane.path = "/d";
    for (std::size_t i = 0; i < c.rows; ++i) {
      f.ui.local_pane.listing.push_back({"file" + std::to_string(i), 10, 1'700'000'000, false});
    }
    f.pass();
    const ImGuiStyle& style = ImGui::GetStyle();
    // With no overflow the right edge is 590 − 3 − 10 = 577; with overflow the scroll bar's width
    // comes off that too.
    const float right = kLocal.max_x - 3 - (c.overflows ? style.ScrollbarSize : 0) - 10;
    const auto& t = f.gui.texts();
    const std::string date = format_entry_date(1'700'000'000);
    auto date_text = t.find(date);
    auto header = t.find("수정일");
    ASSERT_TRUE(date_text && header) << t.dump();
    // The date and the header both end at that edge, measured at the 11.5-point text size.
    EXPECT_NEAR(date_text->pos.x + text_width(date, 11.5f), right, 0.5f) << c.rows;
    EXPECT_NEAR(header->pos.x + text_width("수정일", 11.5f), right, 0.5f) << c.rows;
  }
}

// A folder of 10,000 rows: a pass lays out and paints only the rows in view, End scrolls the last
// row into view, and a click there selects it.
TEST(FilePane, ALargeFolderPaintsOnlyTheRowsInView) {
  PaneFixture f;
  auto& pane = f.ui.local_pane;
  pane.path = pane.listing_path = "/big";
  for (int i = 0; i < 10'000; ++i) {
    pane.listing.push_back({"file" + std::to_string(i), 10, 1'700'000'000u + 60u * i, false});
  }
  f.pass();
  auto painted_rows = [&] {
    int n = 0;
    for (const auto& t : f.gui.texts().texts()) n += t.text.starts_with("file") ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(f.gui.texts().painted("file0"));
  // Only the rows in view are painted, at most 20 of the 10,000.
  EXPECT_LE(painted_rows(), 20) << "the list shows about 17 rows";
  EXPECT_FALSE(f.gui.texts().painted("file9999"));

  f.ui.active_pane = 0;
  pane.selection = {"file0"};
  f.press(ImGuiKey_End);
  // A further pass paints the list from the scrolled position before its texts are read.
  f.pass();
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"file9999"}));
  auto last = f.gui.texts().find("file9999");
  ASSERT_TRUE(last) << f.gui.texts().dump();
  EXPECT_LT(last->pos.y, kLocal.max_y);
  EXPECT_FALSE(f.gui.texts().painted("file0"));
  EXPECT_LE(painted_rows(), 20);
  EXPECT_TRUE(f.gui.texts().painted(format_entry_date(1'700'000'000u + 60u * 9'999)));

  // The clicks land 4 below each text's top, inside its row: first the last row, then the row
  // above it, which replaces the selection.
  f.click(200, last->pos.y + 4);
  f.click(200, f.gui.texts().find("file9998")->pos.y + 4);
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"file9998"}));
  // Home brings the first row back into view.
  f.press(ImGuiKey_Home);
  f.pass();
  EXPECT_TRUE(f.gui.texts().painted("file0"));
}

// Dates are made once per listing: again only when a row's time changes.
TEST(ListingTexts, MadeOncePerListing) {
  std::vector<ListingEntry> listing = {{"a", 1, 1'700'000'000, false}, {"b", 1, 0, false}};
  ListingTexts texts;
  // The width measure is the text's byte length, so widest_date can be checked against
  // date(0).size().
  auto width = [](std::string_view s) { return static_cast<float>(s.size()); };
  // builds() counts the times the dates were rebuilt; updating with an unchanged listing does not
  // rebuild them.
  texts.update(listing, width);
  texts.update(listing, width);
  EXPECT_EQ(texts.builds(), 1u);
  EXPECT_EQ(texts.date(0), format_entry_date(1'700'000'000));
  EXPECT_EQ(texts.date(1), "");
  EXPECT_EQ(texts.widest_date(), static_cast<float>(texts.date(0).size()));
  // Only the times count: a rename rebuilds nothing, while a changed time, a shorter listing and
  // an empty one each rebuild once.
  listing[0].name = "renamed";  // the same times: nothing to make
  texts.update(listing, width);
  EXPECT_EQ(texts.builds(), 1u);
  listing[1].modified = 1'800'000'000;
  texts.update(listing, width);
  EXPECT_EQ(texts.builds(), 2u);
  EXPECT_EQ(texts.date(1), format_entry_date(1'800'000'000));
  listing.pop_back();
  texts.update(listing, width);
  EXPECT_EQ(texts.builds(), 3u);
  texts.update({}, width);
  EXPECT_EQ(texts.builds(), 4u);
  // An empty listing leaves no widest date.
  EXPECT_EQ(texts.widest_date(), 0.0f);
}

TEST(FilePane, EmptyFolderAndFavourites) {
  PaneFixture f;
  f.ui.local_pane.path = f.ui.local_pane.listing_path = "/empty";
  f.pass();
  // The empty-folder line shows only when the current folder's listing is empty, not on the drive
  // list.
  EXPECT_TRUE(f.gui.texts().painted("  (빈 폴더)"));
  f.ui.local_pane.path = "";
  f.pass();
  EXPECT_FALSE(f.gui.texts().painted("  (빈 폴더)"));

  f.ui.local_pane.path = "/d";
  // The stale selection shows that choosing a favourite clears it.
  f.ui.local_pane.selection = {"x"};
  f.click(kFav + 13, kToolY + 15);
  f.pass();
  f.pass();
  ImGuiWindow* popup = nullptr;
  // The favourites popup is found as the active window with the popup flag.
  for (ImGuiWindow* w : f.gui.context()->Windows) {
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
  }
  ASSERT_NE(popup, nullptr);
  // The second entry, "다운로드"; the popup stays open after the choice.
  const float line = (popup->Size.y - 2 * popup->WindowPadding.y) / 7;
  f.click(popup->Pos.x + 30, popup->Pos.y + popup->WindowPadding.y + line * 1.5f);
  f.pass();
  // The choice queues KnownFolder with that kind, clears the selection and leaves the popup open;
  // only Escape closes it.
  EXPECT_EQ(f.ui.local_pane.local_cmds,
            (std::vector<LocalPaneCmd>{{LocalPaneCmd::KnownFolder{3}}}));
  EXPECT_TRUE(f.ui.local_pane.selection.empty());
  EXPECT_TRUE(popup->Active);
  // Escape closes it.
  f.press(ImGuiKey_Escape);
  f.pass();
  EXPECT_FALSE(popup->Active);
}

}  // namespace
}  // namespace quonvel::viewer::gui
