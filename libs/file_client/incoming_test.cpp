#include "file_client/incoming.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/testing/temp_dir.h"
#include "file_client/testing/harness.h"

namespace quonvel::file_client {
namespace {

namespace fs = std::filesystem;
using filexfer::FileCmd;
using protocol::FileMsg;
using testing::pattern_bytes;
using testing::read_file;
using testing::WorkerHarness;
using testing::write_file;

filexfer::Bytes piece(const std::string& all, std::uint32_t seq) {
  std::size_t start = std::size_t{seq} * 16'384;
  std::size_t end = std::min(all.size(), start + 16'384);
  return filexfer::Bytes(all.begin() + static_cast<std::ptrdiff_t>(start),
                         all.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<std::uint32_t> acks(const std::vector<FileMsg>& msgs) {
  std::vector<std::uint32_t> out;
  for (const auto& m : msgs) {
    if (const auto* a = std::get_if<FileMsg::Ack>(&m.body)) out.push_back(a->seq);
  }
  return out;
}

class Downloads : public ::testing::Test {
 protected:
  // Asks for a download into `name` in the temporary folder and returns its id.
  std::uint32_t request(WorkerHarness& h, const std::string& name, std::uint64_t size) {
    target = (tmp.path() / name).string();
    h.cmd(FileCmd::Download{"C:\\" + name, target});
    auto sent = h.sent();
    EXPECT_EQ(sent.size(), 1u);
    std::uint32_t id = sent.at(0).id;
    h.peer(id, FileMsg::StreamBegin{size});
    return id;
  }
  base::testing::TempDir tmp;
  std::string target;
};

TEST_F(Downloads, OutOfOrderChunksAreAcknowledgedAtOnceAndWrittenInOrder) {
  WorkerHarness h;
  std::string data = pattern_bytes(2 * 16'384 + 100);
  std::uint32_t id = request(h, "report.txt", data.size());
  EXPECT_EQ(h.view().progress_label, "다운로드 준비…");
  EXPECT_TRUE(fs::exists(target + ".part"));
  const DownloadTransfer& d = h.worker.downloads.at(id);
  h.peer(id, FileMsg::Chunk{2, piece(data, 2)});
  h.peer(id, FileMsg::Chunk{1, piece(data, 1)});
  EXPECT_EQ(d.received, 0u) << "nothing written before chunk 0";
  h.peer(id, FileMsg::Chunk{0, piece(data, 0)});
  h.peer(id, FileMsg::Chunk{1, piece(data, 1)});  // a duplicate: acknowledged, not written
  EXPECT_EQ(acks(h.sent()), (std::vector<std::uint32_t>{2, 1, 0, 1}));
  EXPECT_EQ(d.received, data.size());
  EXPECT_EQ(h.view().progress_label, "다운로드 중");
  EXPECT_EQ(h.view().progress, 1.0f);
  EXPECT_TRUE(h.view().local_folders_changed.empty());
  h.peer(id, FileMsg::End{});
  EXPECT_EQ(read_file(target), data);
  EXPECT_FALSE(fs::exists(target + ".part"));
  EXPECT_EQ(h.view().status, "다운로드 완료: " + target);
  EXPECT_FALSE(h.view().progress_label);
  // The folder it landed in is named for the local pane (only at the end: the part file is
  // no row worth a listing).
  EXPECT_EQ(h.view().local_folders_changed, std::vector<std::string>{tmp.path().string()});
}

TEST_F(Downloads, EmptyFileReplacesAnExistingTarget) {
  WorkerHarness h;
  write_file(tmp.path() / "notes", "old");
  std::uint32_t id = request(h, "notes", 0);
  auto counter = h.view().change_counter;
  h.peer(id, FileMsg::End{});
  EXPECT_EQ(h.view().change_counter, counter + 1);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_FALSE(fs::exists(target + ".part"));
}

TEST_F(Downloads, FailuresKeepTheExistingTargetAndLeaveNoPartFile) {
  enum class Ending { ShortEnd, AgentError, Cancel };
  for (Ending ending : {Ending::ShortEnd, Ending::AgentError, Ending::Cancel}) {
    WorkerHarness h(true);
    write_file(tmp.path() / "a.tar.gz", "precious");
    std::string data = pattern_bytes(16'384 + 10);
    std::uint32_t id = request(h, "a.tar.gz", data.size());
    EXPECT_TRUE(fs::exists(tmp.path() / "a.tar.gz.part"));
    h.peer(id, FileMsg::Chunk{0, piece(data, 0)});
    switch (ending) {
      case Ending::ShortEnd:
        h.peer(id, FileMsg::End{});
        EXPECT_EQ(h.view().status, "저장 실패: 받은 크기가 맞지 않습니다 (16384/16394)");
        break;
      case Ending::AgentError:
        h.peer(id, FileMsg::Error{"access denied"});
        EXPECT_EQ(h.view().status, "오류: access denied");
        break;
      case Ending::Cancel:
        h.cmd(FileCmd::CancelAll{});
        EXPECT_EQ(h.view().status, "전송을 중단했습니다.");
        break;
    }
    EXPECT_EQ(read_file(tmp.path() / "a.tar.gz"), "precious");
    EXPECT_FALSE(fs::exists(tmp.path() / "a.tar.gz.part"));
    EXPECT_EQ(h.view().local_folders_changed, std::vector<std::string>{tmp.path().string()});
    EXPECT_FALSE(h.view().progress_label);
    EXPECT_TRUE(h.worker.downloads.empty());
    // The relay keeps only what arrived.
    EXPECT_EQ(h.quota->used.load(), 16'384u);
  }
}

// A chunk that cannot be part of the announced size could never be acknowledged, so the agent
// would never end the download: it fails at once, with its reason, no Ack, no part file, and the
// relay keeps only what was written before it. Chunks after it are dropped unanswered.
TEST_F(Downloads, ChunksThatCannotBelongToTheSizeFailTheDownloadAtOnce) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint32_t seq;
    std::size_t len;
    std::uint64_t written_before;  // chunk 0 arrives first when the case is about a later one
  };
  const Case cases[] = {
      {"short chunk in the middle", 3 * 16'384, 1, 10'000, 16'384},
      {"short first chunk", 3 * 16'384, 0, 16'383, 0},
      {"chunk longer than a chunk", 3 * 16'384, 0, 16'385, 0},
      {"last chunk too long", 16'384 + 10, 1, 11, 16'384},
      {"last chunk too short", 16'384 + 10, 1, 9, 16'384},
      {"numbered past the count", 16'384 + 10, 2, 10, 16'384},
      {"empty chunk past the end", 16'384, 1, 0, 16'384},
      {"any chunk of an empty file", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkerHarness h(true);
    write_file(tmp.path() / "f.bin", "precious");
    std::string data = pattern_bytes(c.size);
    std::uint32_t id = request(h, "f.bin", c.size);
    if (c.written_before > 0) h.peer(id, FileMsg::Chunk{0, piece(data, 0)});
    h.sent();
    h.peer(id, FileMsg::Chunk{c.seq, filexfer::Bytes(c.len, 7)});
    EXPECT_TRUE(acks(h.sent()).empty());
    auto v = h.view();
    EXPECT_EQ(v.status,
              fmt::format("저장 실패: 받은 조각이 알린 크기와 맞지 않습니다 (조각 {}: {}바이트, "
                          "파일 {}바이트)",
                          c.seq, c.len, c.size));
    EXPECT_FALSE(v.progress_label);
    EXPECT_TRUE(h.worker.downloads.empty());
    EXPECT_FALSE(fs::exists(tmp.path() / "f.bin.part"));
    EXPECT_EQ(read_file(tmp.path() / "f.bin"), "precious");
    EXPECT_EQ(h.quota->used.load(), c.written_before);
    // What the agent sends afterwards is dropped without an answer.
    h.peer(id, FileMsg::Chunk{0, piece(data, 0)});
    h.peer(id, FileMsg::End{});
    EXPECT_TRUE(h.sent().empty());
    EXPECT_EQ(h.view().status, v.status);
  }
}

// The part file is written on a thread of its own, so a disk that refuses the data shows some
// chunks later, or only at End. A file size limit for the process stands in for a full disk.
TEST_F(Downloads, ADiskThatRefusesTheDataFailsTheDownload) {
  struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
      old_handler = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit lower = old;
      lower.rlim_cur = bytes;
      ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, old_handler);
    }
    rlimit old{};
    sighandler_t old_handler;
  };
  for (std::size_t limit : {std::size_t{300'000}, std::size_t{900'000}}) {
    SCOPED_TRACE(limit);
    WorkerHarness h(true);
    write_file(tmp.path() / "big.bin", "precious");
    const std::string data = pattern_bytes(1 << 20);
    std::uint32_t id = request(h, "big.bin", data.size());
    {
      FileSizeLimit disk(limit);
      std::size_t answered = 0;
      for (std::uint32_t seq = 0; seq < 64 && !h.worker.downloads.empty(); ++seq) {
        h.peer(id, FileMsg::Chunk{seq, piece(data, seq)});
        answered += acks(h.sent()).size();
      }
      EXPECT_GE(answered, limit / 16'384) << "chunks that fit are acknowledged";
      h.peer(id, FileMsg::End{});
    }
    // An agent that gives up on its unacknowledged chunks does not hide the reason.
    h.peer(id, FileMsg::Error{"no acknowledgement"});
    EXPECT_EQ(h.view().status, fmt::format("저장 실패: {}", std::strerror(EFBIG)));
    EXPECT_FALSE(h.view().progress_label);
    EXPECT_TRUE(h.worker.downloads.empty());
    EXPECT_FALSE(fs::exists(tmp.path() / "big.bin.part"));
    EXPECT_EQ(read_file(tmp.path() / "big.bin"), "precious");
  }
}

TEST_F(Downloads, FailedRenameKeepsTheTargetAndRemovesThePartFile) {
  WorkerHarness h;
  fs::create_directories(tmp.path() / "busy" / "inside");
  std::uint32_t id = request(h, "busy", 1);
  h.peer(id, FileMsg::Chunk{0, {9}});
  h.peer(id, FileMsg::End{});
  EXPECT_TRUE(h.view().status.starts_with("저장 실패: ")) << h.view().status;
  EXPECT_TRUE(fs::is_directory(tmp.path() / "busy" / "inside"));
  EXPECT_FALSE(fs::exists(tmp.path() / "busy.part"));
}

TEST_F(Downloads, PlantedPartLinkIsNeverFollowed) {
  WorkerHarness h;
  write_file(tmp.path() / "victim", "keep");
  fs::create_symlink(tmp.path() / "victim", tmp.path() / "x.part");
  std::uint32_t id = request(h, "x", 3);
  const std::string status = h.view().status;
  EXPECT_TRUE(status.starts_with("저장 파일을 만들 수 없습니다: ")) << status;
  h.peer(id, FileMsg::Chunk{0, {1, 2, 3}});
  EXPECT_EQ(h.view().status, status);
  EXPECT_EQ(read_file(tmp.path() / "victim"), "keep");
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
}

// A part file that cannot be made ends the download at once with the system's reason, and
// nothing that comes for it afterwards (its chunks, its End, the agent giving up with an Error)
// replaces that reason with a symptom of its own.
TEST_F(Downloads, APartFileThatCannotBeMadeKeepsItsReason) {
  struct Case {
    const char* what;
    std::string name;  // the target, below the temporary folder
    int error;
  };
  fs::create_directories(tmp.path() / "taken.part");
  const Case cases[] = {
      {"folder missing", "gone/report.bin", ENOENT},
      {"part name taken by a folder", "taken", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkerHarness h(true);
    std::uint32_t id = request(h, c.name, 2 * 16'384);
    const auto v = h.view();
    // The reason first: a long path cut at the window's edge still leaves it readable.
    EXPECT_EQ(v.status, fmt::format("저장 파일을 만들 수 없습니다: {}: {}.part",
                                    std::strerror(c.error), target));
    EXPECT_FALSE(v.progress_label) << "the bar shows the reason, not a download that waits";
    EXPECT_TRUE(h.worker.downloads.empty());
    EXPECT_EQ(h.quota->used.load(), 0u) << "the reservation is given back";
    h.peer(id, FileMsg::Chunk{0, filexfer::Bytes(16'384, 1)});
    h.peer(id, FileMsg::Chunk{1, filexfer::Bytes(16'384, 2)});
    h.peer(id, FileMsg::End{});
    h.peer(id, FileMsg::Error{"no acknowledgement"});
    EXPECT_TRUE(acks(h.sent()).empty());
    EXPECT_EQ(h.view().status, v.status);
    EXPECT_FALSE(fs::exists(target));
    // The next Error for that id is the agent's own again.
    h.peer(id, FileMsg::Error{"access denied"});
    EXPECT_EQ(h.view().status, "오류: access denied");
  }
}

TEST_F(Downloads, UnknownIdsAndUnsafeTargetsAreIgnored) {
  WorkerHarness h;
  h.peer(77, FileMsg::StreamBegin{5});
  h.peer(77, FileMsg::Chunk{0, {1, 2, 3, 4, 5}});
  h.peer(77, FileMsg::End{});
  EXPECT_TRUE(h.sent().empty());
  EXPECT_TRUE(h.worker.downloads.empty());
  // A size whose chunks cannot be numbered in 32 bits is not taken.
  std::uint32_t huge = request(h, "huge", (std::uint64_t{1} << 32) * 16'384);
  h.peer(huge, FileMsg::Chunk{0, {1}});
  EXPECT_TRUE(h.sent().empty());
  EXPECT_TRUE(h.worker.downloads.empty());
  EXPECT_FALSE(fs::exists(target + ".part"));

  for (std::string bad : {std::string("relative/x"), (tmp.path() / ".." / "x").string(),
                          (tmp.path() / "..").string(), tmp.path().string() + "/"}) {
    h.cmd(FileCmd::Download{"C:\\x", bad});
    EXPECT_EQ(h.view().status, "저장 실패: 잘못된 파일 이름: " + bad);
    EXPECT_TRUE(h.sent().empty()) << bad;
  }
}

TEST_F(Downloads, RelayRefusalAndTheAgentsRelayCap) {
  WorkerHarness h(true);
  h.quota->used = protocol::RELAY_TRANSFER_LIMIT - 100;
  std::uint32_t id = request(h, "big.iso", 101);
  auto v = h.view();
  EXPECT_EQ(v.status, "받지 않음: big.iso — 릴레이 전송 상한");
  EXPECT_EQ(v.notice, "'big.iso'을(를) 받지 않았습니다. " +
                          protocol::relay_quota_message(101, protocol::RELAY_TRANSFER_LIMIT - 100));
  EXPECT_FALSE(v.progress_label);
  h.peer(id, FileMsg::Chunk{0, {1}});
  EXPECT_TRUE(h.sent().empty());

  h.cmd(FileCmd::Download{"C:\\y", (tmp.path() / "y").string()});
  std::uint32_t id2 = h.sent().at(0).id;
  h.peer(id2, FileMsg::Error{"[relay_cap] 남은 양이 부족합니다"});
  v = h.view();
  EXPECT_EQ(v.notice, "남은 양이 부족합니다");
  EXPECT_EQ(v.status, "릴레이 전송 상한으로 전송하지 않았습니다.");
  EXPECT_TRUE(h.worker.pending_downloads.empty());
}

TEST_F(Downloads, StartedAfterACancelRunsToCompletion) {
  WorkerHarness h;
  h.cmd(FileCmd::Download{"C:\\late", (tmp.path() / "late").string()});
  std::uint32_t id = h.sent().at(0).id;
  h.cmd(FileCmd::CancelAll{});
  h.peer(id, FileMsg::StreamBegin{2});
  h.peer(id, FileMsg::Chunk{0, {7, 8}});
  h.peer(id, FileMsg::End{});
  EXPECT_EQ(read_file(tmp.path() / "late"), "\x07\x08");
}

TEST(FileClientReplies, ListingsDrivesDoneAndErrors) {
  WorkerHarness h;
  std::vector<protocol::ListingEntry> rows = {
      {"docs", 0, 0, true},    {"../x", 1, 0, false},
      {"a/b", 1, 0, false},    {"..", 0, 0, true},
      {"a\\b", 1, 0, false},   {"", 1, 0, false},
      {"ok.txt", 5, 9, false}, {std::string("n\0l", 3), 1, 0, false},
  };
  h.worker.state->status = "old";
  h.cmd(FileCmd::ListDir{"C:\\docs"});
  const std::uint32_t list = h.sent().at(0).id;
  h.peer(list, FileMsg::DirListing{rows});
  auto v = h.view();
  EXPECT_EQ(v.listing, (std::vector<protocol::ListingEntry>{rows[0], rows[6]}));
  EXPECT_EQ(v.status, "old") << "a listing does not wipe what the status line tells";

  // Done in a folder: the folder is listed again under an id of its own.
  h.peer(4, FileMsg::Done{});
  EXPECT_EQ(h.view().status, "완료");
  const auto relist = h.sent();
  ASSERT_EQ(relist.size(), 1u);
  EXPECT_NE(relist[0].id, 0u);
  EXPECT_EQ(relist[0].body, FileMsg::Body(FileMsg::ListDir{"C:\\docs"}));

  h.cmd(FileCmd::ShowDrives{});
  h.peer(h.sent().at(0).id, FileMsg::Drives{{"C:\\", "D:\\"}});
  v = h.view();
  EXPECT_EQ(v.drives, (std::vector<std::string>{"C:\\", "D:\\"}));
  EXPECT_TRUE(v.listing.empty());
  EXPECT_EQ(v.remote_path, "");
  // Done in the drive view: no re-listing.
  h.peer(3, FileMsg::Done{});
  EXPECT_TRUE(h.sent().empty());

  h.peer(5, FileMsg::Error{"no such file"});
  EXPECT_EQ(h.view().status, "오류: no such file");
}

TEST(PartPath, Table) {
  struct Case {
    const char* target;
    const char* part;
  } cases[] = {
      {"/d/report.txt", "/d/report.txt.part"},
      {"/d/a.tar.gz", "/d/a.tar.gz.part"},
      {"/d/README", "/d/README.part"},
      {"/d/.profile", "/d/.profile.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(part_path(c.target), c.part);
  // Names near the 255-byte limit are cut, on a whole character, to leave room for ".part".
  const std::string ascii(255, 'a');
  const std::string fits(250, 'a');
  std::string korean;  // 85 three-byte characters: 255 bytes
  for (int i = 0; i < 85; ++i) korean += "가";
  const struct {
    std::string name, part_name;
  } long_cases[] = {
      {ascii, std::string(250, 'a') + ".part"},
      {fits, fits + ".part"},
      {korean, korean.substr(0, 249) + ".part"},
  };
  for (const auto& c : long_cases) {
    const std::string part = part_path("/d/" + c.name);
    EXPECT_EQ(part, "/d/" + c.part_name);
    EXPECT_LE(part.size() - 3, kNameMax);
  }
}

}  // namespace
}  // namespace quonvel::file_client
