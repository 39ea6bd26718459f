// The remote pane's folder through requests answered in every order, late, twice or never,
// and the status line through batches with failures.
#include "file_client/folder_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/testing/temp_dir.h"
#include "file_client/testing/harness.h"

namespace quonvel::file_client {
namespace {

namespace fs = std::filesystem;
using filexfer::FileCmd;
using protocol::FileMsg;
using protocol::ListingEntry;
using testing::WorkerHarness;

// Rows that tell their folder by one name, beside a name every folder has.
std::vector<ListingEntry> rows_of(const std::string& folder) {
  return {{folder.substr(folder.rfind('\\') + 1) + "-only.txt", 1, 0, false},
          {"same.txt", 2, 0, false}};
}

// What the view shows is never mislabelled: rows published with a folder are that folder's.
void expect_rows_labelled(const filexfer::FileTransferView& v) {
  if (v.listing_path.empty()) return;
  EXPECT_EQ(v.listing, rows_of(v.listing_path)) << "rows shown as " << v.listing_path;
}

// The operator is in a, deletes a file there (a's re-listing goes out after the Done), then
// asks for b and at once for c. The answers come in every order; one of them may be lost or
// come twice, and b's may fail. Whatever the order, the pane names c from the moment it was
// asked, rows never carry another folder's name, and once c's listing came the rows are c's.
TEST(FolderListing, AnswersInEveryOrder) {
  enum class Twist { None, DropC, DropRelist, TwiceB, UnknownId, BFails, CFails };
  const Twist twists[] = {Twist::None,      Twist::DropC,  Twist::DropRelist, Twist::TwiceB,
                          Twist::UnknownId, Twist::BFails, Twist::CFails};
  for (Twist twist : twists) {
    std::vector<int> order = {0, 1, 2};  // 0: a's re-listing, 1: b, 2: c
    do {
      SCOPED_TRACE(fmt::format("twist {} order {}{}{}", static_cast<int>(twist), order[0], order[1],
                               order[2]));
      WorkerHarness h;
      h.cmd(FileCmd::ListDir{"C:\\a"});
      h.peer(h.sent().at(0).id, FileMsg::DirListing{rows_of("C:\\a")});
      h.cmd(FileCmd::Delete{"C:\\a\\x"});
      h.peer(h.sent().at(0).id, FileMsg::Done{});
      const std::uint32_t relist = h.sent().at(0).id;
      h.cmd(FileCmd::ListDir{"C:\\b"});
      const std::uint32_t b = h.sent().at(0).id;
      h.cmd(FileCmd::ListDir{"C:\\c"});
      const std::uint32_t c = h.sent().at(0).id;
      const std::uint32_t ids[] = {relist, b, c};
      const std::string folders[] = {"C:\\a", "C:\\b", "C:\\c"};
      EXPECT_EQ(h.view().remote_path, "C:\\c");

      bool c_listed = false, c_failed = false;
      for (int which : order) {
        const std::uint32_t id = ids[which];
        if ((twist == Twist::DropC && which == 2) || (twist == Twist::DropRelist && which == 0))
          continue;
        const bool fails =
            (twist == Twist::BFails && which == 1) || (twist == Twist::CFails && which == 2);
        const int times = twist == Twist::TwiceB && which == 1 ? 2 : 1;
        for (int t = 0; t < times; ++t) {
          if (fails) {
            h.peer(id, FileMsg::Error{folders[which] + ": access denied"});
          } else {
            h.peer(id, FileMsg::DirListing{rows_of(folders[which])});
          }
        }
        if (twist == Twist::UnknownId) h.peer(9999, FileMsg::DirListing{rows_of("C:\\b")});
        if (which == 2) (fails ? c_failed : c_listed) = true;
        const auto v = h.view();
        expect_rows_labelled(v);
        EXPECT_NE(v.listing_path, "C:\\b") << "b was left before its answer";
        // The pane names c until c's listing failed; then it is back on the rows it shows.
        EXPECT_EQ(v.remote_path, c_failed ? "C:\\a" : "C:\\c");
        EXPECT_EQ(v.listing_path, c_listed ? "C:\\c" : "C:\\a");
        if (c_failed) {
          EXPECT_EQ(v.status, "폴더를 열 수 없습니다: C:\\c: access denied (C:\\c)");
        }
      }
      const auto v = h.view();
      if (twist == Twist::DropC) {
        EXPECT_EQ(v.remote_path, "C:\\c") << "still awaited: the pane says so";
        EXPECT_EQ(v.listing_path, "C:\\a");
      } else if (twist == Twist::CFails) {
        EXPECT_EQ(v.remote_path, "C:\\a");
        EXPECT_EQ(v.listing_path, "C:\\a");
      } else {
        EXPECT_EQ(v.remote_path, "C:\\c");
        EXPECT_EQ(v.listing_path, "C:\\c");
        EXPECT_EQ(v.listing, rows_of("C:\\c"));
      }
      if (twist == Twist::BFails) EXPECT_EQ(v.status, "완료") << "b's failure is not told";
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// The drive list is asked for while a folder's listing is late: the folder's rows never come
// back as the drive view's, and an unasked drive list does not move the pane.
TEST(FolderListing, DriveListAndLateFolder) {
  WorkerHarness h;
  h.cmd(FileCmd::ListDir{"C:\\a"});
  const std::uint32_t a = h.sent().at(0).id;
  h.cmd(FileCmd::ShowDrives{});
  const std::uint32_t drives = h.sent().at(0).id;
  h.peer(a, FileMsg::DirListing{rows_of("C:\\a")});
  EXPECT_EQ(h.view().remote_path, "");
  EXPECT_TRUE(h.view().listing.empty());
  h.peer(drives, FileMsg::Drives{{"C:\\"}});
  EXPECT_EQ(h.view().drives, std::vector<std::string>{"C:\\"});
  h.cmd(FileCmd::ListDir{"C:\\b"});
  const std::uint32_t b = h.sent().at(0).id;
  h.peer(drives, FileMsg::Drives{{"Z:\\"}});  // a second answer to a request answered before
  EXPECT_EQ(h.view().remote_path, "C:\\b");
  EXPECT_EQ(h.view().drives, std::vector<std::string>{"C:\\"});
  h.peer(b, FileMsg::DirListing{rows_of("C:\\b")});
  EXPECT_EQ(h.view().listing_path, "C:\\b");
}

TEST(FolderListing, AnUnreadableListingIsToldAsSuch) {
  WorkerHarness h;
  h.cmd(FileCmd::ListDir{"C:\\a"});
  h.peer(h.sent().at(0).id, FileMsg::DirListing{rows_of("C:\\a")});
  h.cmd(FileCmd::ListDir{"C:\\bad"});
  const std::uint32_t bad = h.sent().at(0).id;
  // What the receive thread hands on for a listing it could not decode.
  protocol::FileMsg listing{bad, FileMsg::DirListing{{{"x\xff", 1, 0, false}}}};
  auto stand_in = protocol::unreadable_listing_stand_in(protocol::encode_file_msg(listing));
  ASSERT_TRUE(stand_in);
  h.peer(stand_in->id, stand_in->body);
  const auto v = h.view();
  EXPECT_EQ(v.status, "폴더 목록을 읽을 수 없습니다 (고객 PC가 보낸 목록이 잘못됨): C:\\bad");
  EXPECT_EQ(v.remote_path, "C:\\a");
  EXPECT_EQ(v.listing, rows_of("C:\\a"));
}

class Batches : public ::testing::Test {
 protected:
  base::testing::TempDir tmp;
};

// Several files, one of which fails: the failure stays on the status line while the others go
// on, and the end counts it and names it, whichever file failed.
TEST_F(Batches, ADownloadBatchWithOneFailureEndsCountingIt) {
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    WorkerHarness h;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
      const std::string target = (tmp.path() / fmt::format("f{}-{}.bin", failing, i)).string();
      h.cmd(FileCmd::Download{fmt::format("C:\\r\\f{}.bin", i), target});
      ids.push_back(h.sent().at(0).id);
    }
    for (int i = 0; i < 3; ++i) {
      if (i == failing) {
        h.peer(ids[i], FileMsg::Error{"C:\\r\\f.bin: not found"});
        // Told at once (the last file's failure ends the batch, counted).
        if (i < 2) EXPECT_EQ(h.view().status, "오류: C:\\r\\f.bin: not found");
        continue;
      }
      h.peer(ids[i], FileMsg::StreamBegin{1});
      h.peer(ids[i], FileMsg::Chunk{0, {7}});
      h.peer(ids[i], FileMsg::End{});
      if (i > failing) {
        const std::string status = h.view().status;
        EXPECT_TRUE(status.starts_with("오류: ") || status.starts_with("파일 3개"))
            << "a later success does not wipe the failure: " << status;
      }
    }
    EXPECT_EQ(h.view().status, "파일 3개 중 1개 실패 — 오류: C:\\r\\f.bin: not found");
    EXPECT_FALSE(h.view().progress_label);
  }
}

TEST_F(Batches, AnUploadBatchWithARefusalEndsCountingIt) {
  WorkerHarness h;
  const fs::path a = tmp.path() / "refused.bin", b = tmp.path() / "good.bin";
  testing::write_file(a, "a");
  testing::write_file(b, "b");
  h.cmd(FileCmd::QueueUpload{{a.string(), "C:\\in"}});
  h.cmd(FileCmd::QueueUpload{{b.string(), "C:\\in"}});
  const std::uint32_t first = h.sent().at(0).id;
  h.peer(first, FileMsg::Error{"C:\\in\\refused.bin: access denied"});
  h.pass();
  std::uint32_t second = 0;
  for (const auto& m : h.sent()) {
    if (std::holds_alternative<FileMsg::UploadBegin>(m.body)) second = m.id;
  }
  ASSERT_NE(second, 0u);
  EXPECT_EQ(h.view().status, "오류: C:\\in\\refused.bin: access denied")
      << "the next file's start does not wipe it";
  h.peer(second, FileMsg::Ack{0});
  h.pass();
  h.peer(second, FileMsg::Done{});
  EXPECT_EQ(h.view().status, "파일 2개 중 1개 실패 — 오류: C:\\in\\refused.bin: access denied");
  // The next batch starts afresh.
  h.cmd(FileCmd::QueueUpload{{b.string(), "C:\\in"}});
  std::uint32_t third = 0;
  for (const auto& m : h.sent()) {
    if (std::holds_alternative<FileMsg::UploadBegin>(m.body)) third = m.id;
  }
  h.peer(third, FileMsg::Ack{0});
  h.pass();
  h.peer(third, FileMsg::Done{});
  EXPECT_EQ(h.view().status, "완료");
}

// Downloads the viewer will not take end at once with the reason, the bar cleared and nothing
// on the disk; the PC's End afterwards changes nothing.
TEST_F(Batches, ARefusedDownloadEndsWithItsReason) {
  struct Case {
    const char* what;
    std::uint64_t size;
    const char* starts;
  } cases[] = {
      {"size past what chunks can number", 9'223'372'036'854'775'807ull,
       "받지 않음: 고객 PC가 알린 크기(9223372036854775807바이트)는 받을 수 없습니다: "},
      {"larger than the free space", (1ull << 46) - 16'384,
       "받지 않음: 저장 공간 부족 (필요 70368744161280바이트, 남은 공간 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkerHarness h;
    const fs::path target = tmp.path() / "big.bin";
    h.cmd(FileCmd::Download{"C:\\big.bin", target.string()});
    const std::uint32_t id = h.sent().at(0).id;
    EXPECT_TRUE(h.view().progress_label);
    h.peer(id, FileMsg::StreamBegin{c.size});
    auto v = h.view();
    EXPECT_EQ(v.status.rfind(c.starts, 0), 0u) << v.status;
    EXPECT_TRUE(v.status.ends_with("big.bin")) << v.status;
    EXPECT_FALSE(v.progress_label);
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    h.peer(id, FileMsg::Chunk{0, {1}});
    h.peer(id, FileMsg::End{});
    EXPECT_EQ(h.view().status, v.status);
    EXPECT_TRUE(h.sent().empty()) << "no Ack for a refused download";
    EXPECT_FALSE(fs::exists(target));
  }
}

// A 255-byte name (ordinary on the remote side) downloads: its temporary name is cut to fit.
TEST_F(Batches, ALongNameDownloads) {
  WorkerHarness h;
  const fs::path target = tmp.path() / std::string(255, 'a');
  h.cmd(FileCmd::Download{"C:\\x", target.string()});
  const std::uint32_t id = h.sent().at(0).id;
  h.peer(id, FileMsg::StreamBegin{2});
  h.peer(id, FileMsg::Chunk{0, {1, 2}});
  h.peer(id, FileMsg::End{});
  EXPECT_EQ(h.view().status, "다운로드 완료: " + target.string());
  EXPECT_EQ(testing::read_file(target), "\x01\x02");
}

}  // namespace
}  // namespace quonvel::file_client
