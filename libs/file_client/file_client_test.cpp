#include "file_client/file_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/drain_watch.h"
#include "base/testing/temp_dir.h"
#include "base/testing/wait_until.h"
#include "file_client/testing/harness.h"
#include "file_client/upload_walk.h"

namespace quonvel::file_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using filexfer::FileCmd;
using filexfer::UploadItem;
using protocol::FileMsg;
using testing::pattern_bytes;
using testing::WorkerHarness;
using testing::write_file;

template <typename T>
std::vector<T> all_of(const std::vector<FileMsg>& msgs) {
  std::vector<T> out;
  for (const auto& m : msgs) {
    if (const auto* body = std::get_if<T>(&m.body)) out.push_back(*body);
  }
  return out;
}

std::vector<std::uint8_t> tags(const std::vector<FileMsg>& msgs) {
  std::vector<std::uint8_t> out;
  for (const auto& m : msgs) out.push_back(m.tag());
  return out;
}

constexpr std::uint8_t kUploadBegin = 3, kStreamBegin = 4, kChunk = 5, kEnd = 6;

class Uploads : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, std::size_t size) {
    fs::path p = tmp.path() / name;
    write_file(p, pattern_bytes(size));
    return p;
  }
  base::testing::TempDir tmp;
};

TEST_F(Uploads, ChunksThenEndOnlyAfterEveryAck) {
  struct Case {
    std::size_t size;
    std::uint32_t chunks;
  } cases[] = {{0, 0}, {1, 1}, {2 * 16'384 + 5, 3}};
  for (const auto& c : cases) {
    WorkerHarness h;
    fs::path p = file("f.bin", c.size);
    h.cmd(FileCmd::QueueUpload{{p.string(), "C:\\in"}});
    auto first = h.sent();
    ASSERT_GE(first.size(), 2u) << c.size;
    std::uint32_t id = first[0].id;
    EXPECT_EQ(first[0].body, FileMsg::Body(FileMsg::UploadBegin{"C:\\in\\f.bin", c.size}));
    EXPECT_EQ(first[1].body, FileMsg::Body(FileMsg::StreamBegin{c.size}));
    auto chunks = all_of<FileMsg::Chunk>(first);
    ASSERT_EQ(chunks.size(), c.chunks) << c.size;
    std::string joined;
    for (const auto& ch : chunks) joined.append(ch.data.begin(), ch.data.end());
    EXPECT_EQ(joined, pattern_bytes(c.size));
    if (c.chunks == 0) {
      // An empty file: End on the first pump, no Chunk at all.
      EXPECT_EQ(tags(first), (std::vector<std::uint8_t>{kUploadBegin, kStreamBegin, kEnd}));
    } else {
      EXPECT_TRUE(all_of<FileMsg::End>(first).empty());
      for (std::uint32_t seq = 0; seq < c.chunks; ++seq) {
        EXPECT_TRUE(all_of<FileMsg::End>(h.sent()).empty()) << "End before Ack " << seq;
        h.peer(id, FileMsg::Ack{seq});
      }
      EXPECT_EQ(tags(h.sent()), std::vector<std::uint8_t>{kEnd});
    }
    auto v = h.view();
    EXPECT_EQ(v.uploads_done, 1u);
    EXPECT_EQ(v.progress, 1.0f);
    EXPECT_EQ(v.progress_label, "업로드: f.bin");
    h.peer(id, FileMsg::Done{});
    v = h.view();
    EXPECT_EQ(v.status, "완료");
    EXPECT_FALSE(v.progress_label);
    EXPECT_EQ(v.queued_total, 0u);  // counters reset once nothing is left
    EXPECT_TRUE(h.worker.uploads.empty());
  }
}

TEST_F(Uploads, FullSessionQueueHoldsChunksButNotADueEnd) {
  WorkerHarness h;
  h.queued->store(UPLOAD_QUEUE_LIMIT + 1);
  h.cmd(FileCmd::QueueUpload{{file("a", 3 * 16'384).string(), "/srv"}});
  EXPECT_EQ(tags(h.sent()), (std::vector<std::uint8_t>{kUploadBegin, kStreamBegin}));
  h.clock.advance(1s);
  h.pass();
  EXPECT_TRUE(h.sent().empty());
  EXPECT_EQ(h.view().progress, 0.0f);

  h.queued->store(UPLOAD_QUEUE_LIMIT);  // at the limit chunks flow again
  h.pass();
  auto chunks = all_of<FileMsg::Chunk>(h.sent());
  ASSERT_EQ(chunks.size(), 3u);
  h.queued->store(UPLOAD_QUEUE_LIMIT + 1);
  std::uint32_t id = h.worker.uploads.begin()->first;
  for (std::uint32_t seq = 0; seq < 3; ++seq) h.peer(id, FileMsg::Ack{seq});
  EXPECT_EQ(tags(h.sent()), std::vector<std::uint8_t>{kEnd});
}

// A held upload sleeps until the session's queue is down to its limit, and goes on then, not at
// its next timed pass: the fake clock never moves here, so no pass of its own sends a chunk.
TEST_F(Uploads, AHeldUploadGoesOnAsSoonAsTheQueueDrains) {
  base::testing::FakeClock clock;
  auto ch = base::make_channel<filexfer::FileClientInput>();
  auto sink = std::make_shared<protocol::testing::RecordingSink>();
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(UPLOAD_QUEUE_LIMIT + 1);
  auto drained = std::make_shared<base::DrainWatch>();
  std::thread worker(run_file_client, std::move(ch.receiver),
                     filexfer::FileSendContext{sink, queued, drained},
                     std::make_shared<filexfer::FileTransferState>(),
                     std::make_shared<protocol::RelayQuota>(false), std::cref(clock));
  auto sent = [&] {
    std::vector<std::uint8_t> out;
    for (const auto& [kind, payload] : sink->messages()) out.push_back(payload.at(0));
    return out;
  };
  ch.sender.send({FileCmd{FileCmd::QueueUpload{{file("a", 3 * 16'384).string(), "/srv"}}}});
  // Once the worker waits for its next pass, the upload has begun and is held.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(sent(), (std::vector<std::uint8_t>{kUploadBegin, kStreamBegin}));

  // What the queue's consumer does when it takes the queue down to the limit.
  queued->store(UPLOAD_QUEUE_LIMIT);
  drained->drained(UPLOAD_QUEUE_LIMIT);
  EXPECT_TRUE(base::testing::wait_until([&] { return sent().size() == 5; }))
      << "held until a pass that never comes";
  EXPECT_EQ(sent(),
            (std::vector<std::uint8_t>{kUploadBegin, kStreamBegin, kChunk, kChunk, kChunk}));
  ch.sender.reset();
  worker.join();
}

// Chunks travel over a stream that loses nothing: a chunk is sent again five ticks (100 ms)
// after an Ack of a later chunk passed it over, while a chunk whose Ack is merely late waits
// until a whole second has passed without any Ack, and then goes alone, as a probe.
TEST_F(Uploads, ResendsPassedOverChunksAndProbesOnlyAfterASilence) {
  WorkerHarness h;
  h.cmd(FileCmd::QueueUpload{{file("a", 3 * 16'384).string(), "/srv"}});
  ASSERT_EQ(all_of<FileMsg::Chunk>(h.sent()).size(), 3u);
  std::uint32_t id = h.worker.uploads.begin()->first;
  // Many passes within 100 ms (an Ack wakes each one) resend nothing.
  h.peer(id, FileMsg::Ack{1});
  for (int i = 0; i < 10; ++i) {
    h.clock.advance(9ms);
    h.pass();
  }
  EXPECT_TRUE(h.sent().empty());
  h.clock.advance(10ms);  // 100 ms after the send
  h.pass();
  auto resent = all_of<FileMsg::Chunk>(h.sent());
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].seq, 0u) << "passed over by 1; 2 is only late";

  h.peer(id, FileMsg::Ack{0});
  h.clock.advance(980ms);  // 49 ticks after that Ack
  h.pass();
  EXPECT_TRUE(h.sent().empty());
  h.clock.advance(20ms);
  h.pass();
  resent = all_of<FileMsg::Chunk>(h.sent());
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].seq, 2u);
}

TEST_F(Uploads, RefusedOpensAndShrunkFilesEndWithoutEndAndTheQueueGoesOn) {
  WorkerHarness h(true);
  fs::path fifo = tmp.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path big = file("big", 40 * 16'384);
  fs::path ok = file("ok", 10);
  h.cmd(FileCmd::QueueUpload{{fifo.string(), "C:\\"}});
  // The FIFO is refused at once, nothing sent.
  EXPECT_EQ(h.view().status,
            fmt::format("업로드 파일 열기 실패: {} (일반 파일이 아닙니다)", fifo.string()));
  EXPECT_TRUE(h.sent().empty());
  h.cmd(FileCmd::QueueUpload{{(tmp.path() / "missing").string(), "C:\\"}});
  EXPECT_TRUE(h.view().status.starts_with("업로드 파일 열기 실패: "));

  h.cmd(FileCmd::QueueUpload{{big.string(), "C:\\"}});
  h.cmd(FileCmd::QueueUpload{{ok.string(), "C:\\"}});
  auto first = h.sent();
  EXPECT_EQ(all_of<FileMsg::Chunk>(first).size(), 16u);  // one window
  std::uint32_t id = first[0].id;
  EXPECT_EQ(h.quota->used.load(), 40u * 16'384);
  // Cut to 20 chunks: the window refills with chunk 16 after the first Ack, so the fifth Ack
  // makes it read chunk 20, which is gone.
  ASSERT_EQ(::truncate(big.c_str(), 20 * 16'384), 0);
  for (std::uint32_t seq = 0; seq < 5; ++seq) h.peer(id, FileMsg::Ack{seq});
  for (const auto& m : h.sent()) {
    EXPECT_FALSE(m.id == id && m.tag() == kEnd) << "no End for the shrunk file";
  }
  EXPECT_TRUE(h.view().status.starts_with("업로드 실패: big (")) << h.view().status;
  EXPECT_FALSE(h.view().progress_label);
  // What was acknowledged stays counted, the rest is given back.
  EXPECT_EQ(h.quota->used.load(), 5u * 16'384);
  // The next item waits for a pass of its own, so the worker does not sleep until input.
  EXPECT_EQ(pass_wait(h.worker), kIdleWait);
  h.pass();
  auto next = all_of<FileMsg::UploadBegin>(h.sent());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].path, "C:\\ok");
}

// On the session's pace an upload waits for the agent's answer to its UploadBegin: nothing more
// goes until the stream has delivered it and a round trip more has passed without an Error. A
// refusal then ends the upload with nothing sent after the UploadBegin, and the queue goes on;
// an acceptance sends StreamBegin and the chunks, which enter while the stream has room.
TEST_F(Uploads, AnUploadWaitsForTheAnswerToItsUploadBegin) {
  enum class Answer { Refused, RefusedAfterDelivery, Accepted };
  for (Answer answer : {Answer::Refused, Answer::RefusedAfterDelivery, Answer::Accepted}) {
    SCOPED_TRACE(static_cast<int>(answer));
    WorkerHarness h(false, true);
    std::uint64_t acknowledged = 0;
    // The session's driver: the stream holds `in_stream` bytes, the peer acknowledged more.
    auto stream = [&](std::uint64_t in_stream, std::uint64_t more) {
      h.queued->store(0);
      acknowledged += more;
      h.pace->report(h.clock.steady_now(), in_stream, acknowledged, 30);
    };
    h.queued->store(200);  // the UploadBegin, queued
    h.cmd(FileCmd::QueueUpload{{file("a", 3 * 16'384).string(), "/srv"}});
    h.cmd(FileCmd::QueueUpload{{file("b", 10).string(), "/srv"}});
    auto first = h.sent();
    ASSERT_EQ(tags(first), std::vector<std::uint8_t>{kUploadBegin});
    const std::uint32_t id = first[0].id;
    h.clock.advance(1s);
    h.pass();
    EXPECT_TRUE(h.sent().empty()) << "the stream has not delivered it";
    EXPECT_EQ(pass_wait(h.worker), kUploadAnswerWait);

    stream(100, 150);
    h.pass();
    EXPECT_TRUE(h.sent().empty()) << "part of it is still on its way";
    if (answer == Answer::Refused) {
      h.peer(id, FileMsg::Error{"/srv/a: read-only"});
    } else {
      stream(0, 150);
      h.pass();
      h.clock.advance(std::chrono::milliseconds(30) + kUploadAnswerMargin - 1ms);
      h.pass();
      EXPECT_TRUE(h.sent().empty()) << "an Error could still be on its way";
      if (answer == Answer::RefusedAfterDelivery) h.peer(id, FileMsg::Error{"/srv/a: read-only"});
      h.clock.advance(1ms);
      h.pass();
    }
    auto after = h.sent();
    if (answer == Answer::Accepted) {
      ASSERT_GE(after.size(), 2u);
      EXPECT_EQ(after[0].body, FileMsg::Body(FileMsg::StreamBegin{3 * 16'384}));
      EXPECT_EQ(after[1].tag(), kChunk);
      EXPECT_LT(all_of<FileMsg::Chunk>(after).size(), 3u) << "only what the stream has room for";
      continue;
    }
    for (const FileMsg& m : after) {
      EXPECT_NE(m.id, id) << "nothing more of the refused upload, tag " << int(m.tag());
    }
    ASSERT_FALSE(after.empty()) << "the next upload starts";
    EXPECT_EQ(after[0].body, FileMsg::Body(FileMsg::UploadBegin{"/srv/b", 10}));
  }
}

TEST_F(Uploads, RelayRefusalSkipsTheItem) {
  WorkerHarness h(true);
  h.quota->used = protocol::RELAY_TRANSFER_LIMIT - 10;
  h.cmd(FileCmd::QueueUpload{{file("big", 11).string(), "C:\\"}});
  EXPECT_TRUE(h.sent().empty());
  auto v = h.view();
  EXPECT_EQ(v.status, "보내지 않음: big — 릴레이 전송 상한");
  EXPECT_EQ(v.notice,
            "'big'을(를) 보내지 않았습니다. " + protocol::relay_quota_message(11, h.quota->used));
}

// A local name holding a backslash is refused by its name towards a Windows-style folder (where
// "\\" separates) and towards a POSIX one (where the join turns it into "/"); the rest of the
// batch goes on.
TEST_F(Uploads, NamesTheRemoteSideWouldSplitAreRefusedAndTheBatchGoesOn) {
  for (std::string folder : {"C:\\Users\\x", "/home/x"}) {
    SCOPED_TRACE(folder);
    WorkerHarness h(true);
    const fs::path bad = file("a\\b.txt", 5), up = file("..\\up.txt", 6), ok = file("ok.txt", 7);
    h.cmd(FileCmd::QueueUpload{{bad.string(), folder}});
    auto v = h.view();
    EXPECT_EQ(v.status, "보내지 않음: a\\b.txt — 고객 PC에서 쓸 수 없는 파일 이름");
    EXPECT_EQ(v.notice,
              "'a\\b.txt'을(를) 보내지 않았습니다. 이름의 \\ 가 고객 PC에서는 폴더 "
              "구분자로 읽힙니다.");
    EXPECT_TRUE(h.sent().empty());
    h.cmd(FileCmd::QueueUpload{{up.string(), folder}});
    EXPECT_EQ(h.view().status, "보내지 않음: ..\\up.txt — 고객 PC에서 쓸 수 없는 파일 이름");
    EXPECT_TRUE(h.sent().empty());
    EXPECT_EQ(h.quota->used.load(), 0u) << "nothing reserved for a refused name";
    h.cmd(FileCmd::QueueUpload{{ok.string(), folder}});
    auto begins = all_of<FileMsg::UploadBegin>(h.sent());
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].path, join_remote_path(folder, "ok.txt"));
    EXPECT_EQ(h.view().status, "업로드 시작: ok.txt");
  }
}

TEST_F(Uploads, CancelAllRefundsWhatWasNotSent) {
  struct Case {
    bool relayed;
    std::uint64_t used_after;
  } cases[] = {{true, 8 * 16'384}, {false, 0}};
  for (const auto& c : cases) {
    WorkerHarness h(c.relayed);
    h.cmd(FileCmd::QueueUpload{{file("a", 16 * 16'384).string(), "C:\\"}});
    h.cmd(FileCmd::QueueUpload{{file("b", 1).string(), "C:\\"}});
    std::uint32_t id = h.sent()[0].id;
    for (std::uint32_t seq = 0; seq < 8; ++seq) h.peer(id, FileMsg::Ack{seq});
    h.worker.state->notice = "kept";
    h.cmd(FileCmd::CancelAll{});
    EXPECT_EQ(h.quota->used.load(), c.used_after) << c.relayed;
    auto v = h.view();
    EXPECT_EQ(v.status, "전송을 중단했습니다.");
    EXPECT_FALSE(v.progress_label);
    EXPECT_EQ(v.notice, "kept");
    EXPECT_EQ(v.queue_len, 0u);
    EXPECT_EQ(v.queued_total, 0u);
    h.sent();
    h.clock.advance(1s);
    h.pass();
    EXPECT_TRUE(h.sent().empty()) << "nothing more goes out after a cancel";
  }
}

// What a session's end would cut off is published as it changes: the downloads asked for or
// running and the uploads running, by file name in the order asked, each gone once it ends,
// whichever way it ends.
TEST_F(Uploads, TransfersUnderWayArePublishedUntilTheyEnd) {
  using Names = std::vector<std::string>;
  WorkerHarness h;
  auto downloads = [&] { return h.view().unfinished.downloads; };
  auto uploads = [&] { return h.view().unfinished.uploads; };
  h.cmd(FileCmd::Download{"C:\\a.bin", (tmp.path() / "a.bin").string()});
  h.cmd(FileCmd::Download{"C:\\b.bin", (tmp.path() / "b.bin").string()});
  const auto asked = h.sent();
  const std::uint32_t a = asked.at(0).id, b = asked.at(1).id;
  EXPECT_EQ(downloads(), (Names{"a.bin", "b.bin"}));
  h.peer(b, FileMsg::StreamBegin{1});
  EXPECT_EQ(downloads(), (Names{"a.bin", "b.bin"})) << "running or asked for, in the order asked";
  h.peer(b, FileMsg::Chunk{0, {7}});
  h.peer(b, FileMsg::End{});
  EXPECT_EQ(downloads(), (Names{"a.bin"}));
  h.peer(a, FileMsg::Error{"gone"});
  EXPECT_TRUE(downloads().empty());

  h.sent();
  h.cmd(FileCmd::QueueUpload{{file("one.txt", 1).string(), "C:\\"}});
  h.cmd(FileCmd::QueueUpload{{file("two.txt", 1).string(), "C:\\"}});
  const std::uint32_t one = h.sent().at(0).id;
  EXPECT_EQ(uploads(), (Names{"one.txt"}));
  EXPECT_EQ(h.view().queue_len, 1u);
  h.peer(one, FileMsg::Ack{0});
  EXPECT_EQ(uploads(), (Names{"one.txt"})) << "sent whole, but not taken until Done";
  h.peer(one, FileMsg::Done{});
  EXPECT_EQ(uploads(), (Names{"two.txt"}));
  h.cmd(FileCmd::CancelAll{});
  EXPECT_EQ(h.view().unfinished, filexfer::UnfinishedTransfers{});
}

class QuickSend : public Uploads {};

TEST_F(QuickSend, TwoSendsBeforeTheFolderIsKnownAskOnce) {
  WorkerHarness h;
  // Between passes the worker sleeps until input comes while nothing of its own is due (the
  // remote side's answers are input), and wakes every 20 ms while an upload is in flight.
  EXPECT_EQ(pass_wait(h.worker), std::nullopt);
  fs::path one = file("one.txt", 3);
  fs::create_directories(tmp.path() / "photos" / "2024");
  write_file(tmp.path() / "photos" / "2024" / "p.jpg", "jpg");
  h.cmd(FileCmd::QuickSend{one.string()});
  h.cmd(FileCmd::QuickSend{(tmp.path() / "photos").string()});
  auto asked = h.sent();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body,
            FileMsg::Body(FileMsg::GetKnownFolder{protocol::KnownFolderKind::Downloads}));
  EXPECT_TRUE(h.view().busy);
  EXPECT_EQ(h.view().status, "빠른 전송 준비 중…");
  EXPECT_EQ(pass_wait(h.worker), std::nullopt);

  h.peer(asked[0].id,
         FileMsg::KnownFolderPath{protocol::KnownFolderKind::Downloads, "/home/user/Downloads"});
  auto out = h.sent();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0].body, FileMsg::Body(FileMsg::NewFolder{"/home/user/Downloads/Quonvel"}));
  EXPECT_EQ(h.view().quick_send_folder, "/home/user/Downloads/Quonvel");
  auto begins = all_of<FileMsg::UploadBegin>(out);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].path, "/home/user/Downloads/Quonvel/one.txt");
  EXPECT_EQ(h.worker.queue.size(), 1u);
  EXPECT_EQ(h.worker.queue.front().remote_folder, "/home/user/Downloads/Quonvel/photos/2024");
  EXPECT_EQ(pass_wait(h.worker), kUploadWait);

  // The quiet NewFolder's Done changes nothing.
  auto before = h.view();
  h.peer(out[0].id, FileMsg::Done{});
  EXPECT_EQ(h.view(), before);

  // Both uploads finish; then the folder opens on the remote desktop.
  for (int upload = 0; upload < 2; ++upload) {
    std::uint32_t id = h.worker.uploads.begin()->first;
    h.peer(id, FileMsg::Ack{0});
    h.sent();
    h.peer(id, FileMsg::Done{});
  }
  auto end = h.sent();
  auto opened = all_of<FileMsg::OpenFolder>(end);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].path, "/home/user/Downloads/Quonvel");
  auto v = h.view();
  EXPECT_FALSE(v.busy);
  EXPECT_EQ(v.status, "전송 완료 — 고객 PC에서 폴더를 열었습니다: /home/user/Downloads/Quonvel");
  EXPECT_EQ(pass_wait(h.worker), std::nullopt);
  h.peer(end.back().id, FileMsg::Error{"explorer failed"});
  EXPECT_EQ(h.view(), v);

  // A second quick send goes straight to the queue.
  h.cmd(FileCmd::QuickSend{one.string()});
  auto again = h.sent();
  EXPECT_TRUE(all_of<FileMsg::GetKnownFolder>(again).empty());
  EXPECT_TRUE(all_of<FileMsg::NewFolder>(again).empty());
  ASSERT_EQ(all_of<FileMsg::UploadBegin>(again).size(), 1u);
}

TEST_F(QuickSend, WindowsTargetAndEveryFileRefusedStillOpensTheFolder) {
  WorkerHarness h(true);
  h.quota->used = protocol::RELAY_TRANSFER_LIMIT;
  fs::create_directory(tmp.path() / "d");
  write_file(tmp.path() / "d" / "a", "a");
  write_file(tmp.path() / "d" / "b", "b");
  h.cmd(FileCmd::QuickSend{(tmp.path() / "d").string() + "/"});
  std::uint32_t ask = h.sent().at(0).id;
  h.peer(ask, FileMsg::KnownFolderPath{protocol::KnownFolderKind::Downloads,
                                       "C:\\Users\\user\\Downloads"});
  EXPECT_EQ(h.sent().at(0).body,
            FileMsg::Body(FileMsg::NewFolder{"C:\\Users\\user\\Downloads\\Quonvel"}));
  EXPECT_EQ(h.view().status, "보내지 않음: a — 릴레이 전송 상한");
  h.pass();
  auto out = h.sent();
  ASSERT_EQ(tags(out), std::vector<std::uint8_t>{19});
  EXPECT_EQ(out[0].body, FileMsg::Body(FileMsg::OpenFolder{"C:\\Users\\user\\Downloads\\Quonvel"}));
  EXPECT_FALSE(h.view().busy);
}

// A dropped folder, or a folder inside it, whose name the remote side would split is left out
// and named (the dropped folder's own name, "..\\x", would lead out of the target folder).
TEST_F(QuickSend, FoldersTheRemoteSideWouldSplitAreNamedAndLeftOut) {
  WorkerHarness h;
  fs::create_directories(tmp.path() / "..\\x");
  write_file(tmp.path() / "..\\x" / "f", "f");
  h.cmd(FileCmd::QuickSend{(tmp.path() / "..\\x").string()});
  EXPECT_TRUE(h.sent().empty());
  auto v = h.view();
  EXPECT_EQ(v.status, "보내지 않음: ..\\x — 고객 PC에서 쓸 수 없는 폴더 이름");
  EXPECT_EQ(v.notice,
            "폴더 '..\\x'을(를) 보내지 않았습니다. 이름의 \\ 가 고객 PC에서는 폴더 구분자로 "
            "읽힙니다.");

  fs::create_directories(tmp.path() / "d" / "a\\b");
  write_file(tmp.path() / "d" / "a\\b" / "g", "g");
  write_file(tmp.path() / "d" / "ok", "ok");
  h.worker.state->notice.reset();
  h.cmd(FileCmd::QuickSend{(tmp.path() / "d").string()});
  EXPECT_EQ(h.view().notice,
            "폴더 'a\\b'을(를) 보내지 않았습니다. 이름의 \\ 가 고객 PC에서는 폴더 구분자로 "
            "읽힙니다.");
  h.peer(h.sent().at(0).id,
         FileMsg::KnownFolderPath{protocol::KnownFolderKind::Downloads, "C:\\Users\\u\\Downloads"});
  auto begins = all_of<FileMsg::UploadBegin>(h.sent());
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].path, "C:\\Users\\u\\Downloads\\Quonvel\\d\\ok");
  EXPECT_TRUE(h.worker.queue.empty());
}

TEST_F(QuickSend, NothingToSendAndNoDownloadsFolder) {
  WorkerHarness h;
  fs::create_directory(tmp.path() / "empty");
  for (std::string path : {std::string("/"), (tmp.path() / "empty").string()}) {
    h.cmd(FileCmd::QuickSend{path});
    EXPECT_EQ(h.view().status, "보낼 파일이 없습니다: " + path);
    EXPECT_TRUE(h.sent().empty());
  }
  h.cmd(FileCmd::QuickSend{file("x", 1).string()});
  std::uint32_t ask = h.sent().at(0).id;
  h.peer(ask, FileMsg::KnownFolderPath{protocol::KnownFolderKind::Downloads, ""});
  auto v = h.view();
  EXPECT_FALSE(v.busy);
  EXPECT_EQ(v.status, "고객 PC의 다운로드 폴더를 찾지 못해 빠른 전송을 취소했습니다.");
  EXPECT_TRUE(h.sent().empty());
}

TEST(FileClientCommands, RequestsAndTheirIds) {
  WorkerHarness h;
  auto before = h.view().change_counter;
  h.cmd(FileCmd::ListDir{"C:\\data"});
  EXPECT_EQ(h.view().remote_path, "C:\\data");
  EXPECT_EQ(h.view().change_counter, before) << "the reply moves the counter";
  h.cmd(FileCmd::ShowDrives{});
  h.cmd(FileCmd::Delete{"C:\\a"});
  h.cmd(FileCmd::Rename{"C:\\a", "b"});
  h.cmd(FileCmd::NewFolder{"C:\\n"});
  h.cmd(FileCmd::Move{"C:\\a", "D:\\a"});
  h.cmd(FileCmd::Copy{"C:\\a", "D:\\b"});
  h.cmd(FileCmd::OpenKnownFolder{protocol::KnownFolderKind::Documents});
  std::vector<FileMsg> expected = {
      {1, FileMsg::ListDir{"C:\\data"}},
      {2, FileMsg::ListDrives{}},
      {3, FileMsg::Delete{"C:\\a"}},
      {4, FileMsg::Rename{"C:\\a", "b"}},
      {5, FileMsg::NewFolder{"C:\\n"}},
      {6, FileMsg::Move{"C:\\a", "D:\\a"}},
      {7, FileMsg::Copy{"C:\\a", "D:\\b"}},
      {8, FileMsg::GetKnownFolder{protocol::KnownFolderKind::Documents}},
  };
  EXPECT_EQ(h.sent(), expected);
  EXPECT_EQ(h.view().change_counter, before);
  EXPECT_EQ(h.view().folder_asks, 3u) << "ListDir, ShowDrives and the known folder";
  // The known folder's answer navigates the remote pane; its listing has an id of its own.
  h.peer(8, FileMsg::KnownFolderPath{protocol::KnownFolderKind::Documents, "C:\\Docs"});
  EXPECT_EQ(h.sent(), (std::vector<FileMsg>{{9, FileMsg::ListDir{"C:\\Docs"}}}));
  EXPECT_EQ(h.view().remote_path, "C:\\Docs");
  h.cmd(FileCmd::OpenKnownFolder{protocol::KnownFolderKind::Music});
  h.peer(10, FileMsg::KnownFolderPath{protocol::KnownFolderKind::Music, ""});
  EXPECT_EQ(h.view().status, "해당 폴더를 찾지 못했습니다.");
}

// The remote path names the folder the operator asked for last; a folder that cannot be listed
// puts it back to the folder of the rows shown (so a delete of a row names that row's file, not
// a namesake in the other folder) and says why; a failure for a folder left since says nothing.
TEST(FileClientCommands, AFailedListingKeepsThePathOfTheRowsShown) {
  WorkerHarness h;
  const std::vector<protocol::ListingEntry> a_rows = {{"same.txt", 1, 0, false}};
  const std::vector<protocol::ListingEntry> c_rows = {{"c.txt", 1, 0, false}};
  h.cmd(FileCmd::ListDir{"C:\\a"});
  const std::uint32_t a = h.sent().at(0).id;
  h.peer(a, FileMsg::DirListing{a_rows});
  h.cmd(FileCmd::ListDir{"C:\\b"});
  EXPECT_EQ(h.view().remote_path, "C:\\b");
  const std::uint32_t b = h.sent().at(0).id;
  h.peer(b, FileMsg::Error{"C:\\b: access denied"});
  auto v = h.view();
  EXPECT_EQ(v.remote_path, "C:\\a");
  EXPECT_EQ(v.listing, a_rows);
  EXPECT_EQ(v.status, "폴더를 열 수 없습니다: C:\\b: access denied (C:\\b)");
  EXPECT_EQ(join_remote_path(v.remote_path, v.listing[0].name), "C:\\a\\same.txt");

  // b fails after c was asked for: the pane waits for c, and c's rows come with c.
  h.cmd(FileCmd::ListDir{"C:\\b"});
  const std::uint32_t b2 = h.sent().at(0).id;
  h.cmd(FileCmd::ListDir{"C:\\c"});
  const std::uint32_t c = h.sent().at(0).id;
  h.worker.state->status.clear();
  h.peer(b2, FileMsg::Error{"access denied"});
  EXPECT_EQ(h.view().remote_path, "C:\\c");
  EXPECT_EQ(h.view().status, "");
  h.peer(c, FileMsg::DirListing{c_rows});
  v = h.view();
  EXPECT_EQ(v.remote_path, "C:\\c");
  EXPECT_EQ(v.listing, c_rows);

  // From the drive view a folder that fails leaves the drive view.
  h.cmd(FileCmd::ShowDrives{});
  h.peer(h.sent().at(0).id, FileMsg::Drives{{"C:\\"}});
  h.cmd(FileCmd::ListDir{"D:\\"});
  h.peer(h.sent().at(0).id, FileMsg::Error{"not ready"});
  v = h.view();
  EXPECT_EQ(v.remote_path, "");
  EXPECT_TRUE(v.listing.empty());
  // Other errors leave the path alone.
  h.cmd(FileCmd::ListDir{"C:\\a"});
  h.peer(h.sent().at(0).id, FileMsg::DirListing{a_rows});
  h.cmd(FileCmd::Delete{"C:\\a\\same.txt"});
  h.peer(h.sent().at(0).id, FileMsg::Error{"in use"});
  EXPECT_EQ(h.view().remote_path, "C:\\a");
}

// A known folder's answer moves the pane only while no other folder was asked for after it.
TEST(FileClientCommands, AKnownFolderAnsweredLateDoesNotMoveThePane) {
  WorkerHarness h;
  h.cmd(FileCmd::OpenKnownFolder{protocol::KnownFolderKind::Documents});
  const std::uint32_t docs = h.sent().at(0).id;
  h.cmd(FileCmd::ListDir{"C:\\b"});
  const std::uint32_t b = h.sent().at(0).id;
  h.peer(docs, FileMsg::KnownFolderPath{protocol::KnownFolderKind::Documents, "C:\\Docs"});
  EXPECT_TRUE(h.sent().empty()) << "no listing of a folder the pane has left";
  EXPECT_EQ(h.view().remote_path, "C:\\b");
  h.peer(b, FileMsg::DirListing{{{"b.txt", 1, 0, false}}});
  EXPECT_EQ(h.view().listing_path, "C:\\b");
}

TEST(FileClientCommands, DisconnectionEndsTheThreadAndKeepsPartFiles) {
  base::testing::TempDir tmp;
  auto ch = base::make_channel<filexfer::FileClientInput>();
  auto sink = std::make_shared<protocol::testing::RecordingSink>();
  auto state = std::make_shared<filexfer::FileTransferState>();
  std::thread worker(
      file_client_thread_main, std::move(ch.receiver),
      filexfer::FileSendContext{sink, std::make_shared<std::atomic<std::uint64_t>>()}, state,
      std::make_shared<protocol::RelayQuota>(false));
  std::string target = (tmp.path() / "x").string();
  ch.sender.send({FileCmd{FileCmd::Download{"C:\\x", target}}});
  // The first of two chunks arrives, then the session ends.
  ch.sender.send({filexfer::FileClientInput::Incoming{{1, FileMsg::StreamBegin{16'384 + 3}}}});
  ch.sender.send(
      {filexfer::FileClientInput::Incoming{{1, FileMsg::Chunk{0, filexfer::Bytes(16'384, 7)}}}});
  ch.sender.reset();
  worker.join();
  EXPECT_EQ(testing::read_file(target + ".part"), std::string(16'384, '\x07'));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace quonvel::file_client
