// The clipboard thread's file sets against a scripted peer: offers, pushes on a paste into the
// remote screen, fetches on a local paste.
#include <limits>
#include <map>
#include <set>

#include "clip_sync/clip_sync_fixture.h"

namespace quonvel::clip_sync {
namespace {

namespace fs = std::filesystem;

class ClipFilesTest : public ClipSyncTest {
 protected:
  fs::path make_file(const std::string& name, std::uint64_t size) {
    const fs::path p = dir_.path() / name;
    std::ofstream(p, std::ios::binary).put('x');
    fs::resize_file(p, size);  // sparse beyond the first byte
    return p;
  }
  std::optional<std::string> notice() {
    std::lock_guard lock(cells_.notice_mutex);
    return cells_.notice;
  }
  std::optional<std::string> take_notice() {
    std::lock_guard lock(cells_.notice_mutex);
    return std::exchange(cells_.notice, std::nullopt);
  }
  template <typename T>
  static std::vector<T> only(const std::vector<ClipMsg>& msgs) {
    std::vector<T> out;
    for (const auto& m : msgs) {
      if (auto* v = std::get_if<T>(&m.body)) out.push_back(*v);
    }
    return out;
  }
  // Starts the thread on a session pace (the test reports for the session's driver), with one
  // file of `size` bytes copied; returns the offer's generation.
  std::uint32_t start_on_pace_with_file(const std::string& name, std::uint64_t size) {
    pace_ = std::make_shared<base::LinkPace>(queued_);
    sink_.queue = queued_.get();
    start();
    EXPECT_TRUE(clipboard_.set_file_list({make_file(name, size)}));
    auto offers = only<ClipMsg::FilesOffer>(settle());
    return offers.empty() ? 0 : offers[0].gen;
  }
  // Waits for the paste-to-remote answer or abort counter to reach `n`.
  bool wait_for(const std::atomic<std::uint32_t>& counter, std::uint32_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (counter.load() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The session's driver and the peer as the thread's pace sees them: the driver takes what was
  // queued into the stream, and the peer acknowledges the stream's bytes in order, never more
  // than were taken.
  struct Stream {
    ClipFilesTest& t;
    std::uint64_t taken = 0;
    std::uint64_t acknowledged = 0;
    // The driver takes the queue; the peer acknowledges up to `bytes` more of the stream.
    void step(std::uint64_t bytes) {
      taken += t.queued_->exchange(0);
      acknowledged += std::min(bytes, taken - acknowledged);
      t.pace_->report(t.clock_.steady_now(), taken - acknowledged, acknowledged, 20);
    }
    void deliver_all() { step(std::numeric_limits<std::uint64_t>::max()); }
    // Another sender's bytes (keep-alives, input, an upload of the file manager) are queued.
    void others(std::uint64_t bytes) { t.queued_->fetch_add(bytes); }
  };

  base::testing::TempDir dir_;
};

TEST_F(ClipFilesTest, TheSameSetIsOfferedOnceAndATouchedOneAgainWithANewHash) {
  start();
  const fs::path a = make_file("a.txt", 40'000);
  const fs::path b = make_file("보고서.bin", 0);
  ASSERT_TRUE(clipboard_.set_file_list({a, b}));
  auto first = only<ClipMsg::FilesOffer>(settle());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].gen, kGen1);
  EXPECT_EQ(first[0].count, 2u);
  EXPECT_EQ(first[0].total, 40'000u);
  EXPECT_TRUE(cells_.files_on_offer);
  EXPECT_FALSE(cells_.remote_owns_clipboard);

  ASSERT_TRUE(clipboard_.set_file_list({a, b}));
  EXPECT_TRUE(settle().empty()) << "the same unchanged list is not offered again";

  fs::last_write_time(a, fs::last_write_time(a) + 10s);
  ASSERT_TRUE(clipboard_.set_file_list({b, a}));  // another order: another list
  auto touched = only<ClipMsg::FilesOffer>(settle());
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0].gen, kGen1 + 1);
  EXPECT_NE(touched[0].hash, first[0].hash);

  ASSERT_TRUE(clipboard_.set_file_list({dir_.path() / "missing"}));
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(take_notice(), "클립보드로 보낼 수 있는 크기를 넘었습니다(최대 2GB).");
  EXPECT_FALSE(cells_.files_on_offer);
}

// Whatever takes the clipboard after a copied set, here (a text, an image, another set) or on
// the remote PC (a text, an image, files), makes that set new again: copying it once more offers
// it under a new generation, and a paste into the remote screen pushes it instead of going
// straight to the remote side's own clipboard.
TEST_F(ClipFilesTest, ASetCopiedAgainAfterSomethingElseIsOfferedAgain) {
  start();
  const fs::path x = make_file("x.txt", 3'000);
  const fs::path y = make_file("y.txt", 5'000);
  ASSERT_TRUE(clipboard_.set_file_list({x}));
  const auto first = only<ClipMsg::FilesOffer>(settle());
  ASSERT_EQ(first.size(), 1u);
  std::uint32_t remote_gen = 0x8000'0100;
  const std::pair<const char*, std::function<void()>> between[] = {
      {"a text copied here", [&] { clipboard_.set_text("text"); }},
      {"an image copied here", [&] { clipboard_.set_image(image_of(2, 2)); }},
      {"another set copied here", [&] { clipboard_.set_file_list({y}); }},
      {"a remote text", [&] { peer(text_msg("remote text")); }},
      {"a remote image offer",
       [&] {
         peer({ClipMsg::ImageOffer{++remote_gen, 16}});
       }},
      {"a remote file offer",
       [&] {
         peer({ClipMsg::FilesOffer{++remote_gen, 1, 10, 0x1234}});
       }},
  };
  std::uint32_t last_gen = first[0].gen;
  for (const auto& [name, step] : between) {
    SCOPED_TRACE(name);
    step();
    settle();
    ASSERT_TRUE(clipboard_.set_file_list({x}));
    const auto again = only<ClipMsg::FilesOffer>(settle());
    ASSERT_EQ(again.size(), 1u) << "not offered again";
    EXPECT_GT(again[0].gen, last_gen);
    EXPECT_EQ(again[0].hash, first[0].hash);
    last_gen = again[0].gen;
    EXPECT_TRUE(cells_.files_on_offer);
    EXPECT_FALSE(cells_.remote_owns_clipboard);
    // The paste waits for the push of the set offered again.
    const std::uint32_t pastes = cells_.remote_paste_count;
    cells_.paste_to_target_request = true;
    const auto out = settle();
    ASSERT_EQ(only<ClipMsg::FilesBegin>(out).size(), 1u);
    EXPECT_EQ(only<ClipMsg::FilesBegin>(out)[0].gen, again[0].gen);
    EXPECT_EQ(cells_.remote_paste_count.load(), pastes);
    for (const auto& c : only<ClipMsg::FilesChunk>(out)) peer({ClipMsg::FilesAck{c.gen, c.index}});
    settle();
    peer({ClipMsg::FilesReady{again[0].gen}});
    ASSERT_TRUE(wait_for(cells_.remote_paste_count, pastes + 1));
  }
}

// A remote offer is taken in while its smallest bundle (total + 8 + 14 per file) fits in
// 2 GiB; generations below the last one are ignored.
TEST_F(ClipFilesTest, RemoteOffersAtTheSizeBoundaryAndOlderGenerations) {
  start();
  const std::uint64_t fits = 0x8000'0000ull - 8 - 14 * 3;
  struct Case {
    std::uint32_t gen;
    std::uint64_t total;
    bool taken;
    bool notice;
  } cases[] = {
      {5, fits, true, false},
      {6, fits + 1, false, true},
      {4, 10, false, false},  // older than the last one
      {6, 10, true, false},   // an equal generation is taken in again
  };
  for (const auto& c : cases) {
    cells_.files_on_offer = false;
    peer({ClipMsg::FilesOffer{c.gen, 3, c.total, 0x1234}});
    EXPECT_TRUE(settle().empty());
    EXPECT_EQ(cells_.files_on_offer.load(), c.taken) << c.gen << " " << c.total;
    const auto n = take_notice();
    EXPECT_EQ(n.has_value(), c.notice) << c.gen << " " << c.total;
    if (n) {
      EXPECT_EQ(*n,
                "원격 PC에서 복사한 파일이 너무 커서 클립보드로 받을 수 없습니다(최대 2048MB). "
                "'파일 전송' 창을 이용하세요.");
    }
  }
}

// A remote file offer wakes the App once the cells show it, so the App's loop arms the paste
// watch for other programs at once instead of at its next repaint, a second later: the first
// Ctrl+V pressed there is caught.
TEST_F(ClipFilesTest, ARemoteFileOfferWakesTheAppOnceItShows) {
  std::atomic<int> wakes_showing_offer{0};
  cells_.set_app_wake([&] {
    if (cells_.files_on_offer.load() && cells_.remote_owns_clipboard.load()) ++wakes_showing_offer;
  });
  start();
  settle();
  EXPECT_EQ(wakes_showing_offer.load(), 0);
  peer({ClipMsg::FilesOffer{0x8000'0003, 1, 100, 0x1234}});
  settle();
  EXPECT_GE(wakes_showing_offer.load(), 1);
  stop();  // before the counter goes
}

TEST_F(ClipFilesTest, OverTheRelayASetThatDoesNotFitIsNotOffered) {
  relayed_ = true;
  relay_quota_.used = 150ull << 20;
  start();
  ASSERT_TRUE(clipboard_.set_file_list({make_file("big", 60ull << 20)}));
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(take_notice(), "복사한 파일을 원격 PC로 보낼 수 없습니다. " +
                               protocol::relay_quota_message(60ull << 20, 150ull << 20));
  EXPECT_FALSE(cells_.files_on_offer);

  ASSERT_TRUE(clipboard_.set_file_list({make_file("fits", 50ull << 20)}));
  auto offers = only<ClipMsg::FilesOffer>(settle());
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].total, 50ull << 20);
  EXPECT_EQ(offers[0].gen, kGen1 + 1) << "the refused set used up a generation";
  EXPECT_FALSE(notice());

  // A remote offer is held to the same budget.
  peer({ClipMsg::FilesOffer{3, 1, 60ull << 20, 7}});
  settle();
  EXPECT_EQ(take_notice(), "원격 PC에서 복사한 파일을 받을 수 없습니다. " +
                               protocol::relay_quota_message(60ull << 20, 150ull << 20));
}

// A paste into the remote screen pushes the offered set without a request: FilesBegin, the
// chunks, FilesEnd after the last acknowledgement; the held Ctrl+V goes on FilesReady (or
// 1.5 s later) and stays held after a FilesCancel. A second paste during the send starts
// nothing; the relay reservation is used up by a finished send and given back in part by a
// cancelled one.
TEST_F(ClipFilesTest, PasteToTheRemotePushesTheSetAndHoldsCtrlVUntilItIsReady) {
  relayed_ = true;
  start();
  ASSERT_TRUE(clipboard_.set_file_list({make_file("a.txt", 40'000)}));
  auto offers = only<ClipMsg::FilesOffer>(settle());
  ASSERT_EQ(offers.size(), 1u);
  const std::uint32_t gen = offers[0].gen;

  // The remote side answers FilesReady, or nothing, or refuses the set with FilesCancel while it
  // is sent or after its end: a refused set abandons the held Ctrl+V and says why.
  // ReadyBeforeLastAck: the remote side has the whole set before this side has handled the
  // last acknowledgement; kept, it lets the paste go as the wait begins.
  enum class Answer { Ready, Timeout, CancelMidSend, CancelAfterEnd, ReadyBeforeLastAck };
  for (Answer answer : {Answer::Ready, Answer::Timeout, Answer::CancelMidSend,
                        Answer::CancelAfterEnd, Answer::ReadyBeforeLastAck}) {
    SCOPED_TRACE(static_cast<int>(answer));
    const std::uint32_t pastes = cells_.remote_paste_count;
    const std::uint32_t aborts = cells_.remote_paste_abort_count;
    const std::uint64_t used_before = relay_quota_.used.load();
    cells_.paste_to_target_request = true;
    auto out = settle();
    auto begins = only<ClipMsg::FilesBegin>(out);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].gen, gen);
    EXPECT_TRUE(only<ClipMsg::FilesRequest>(out).empty());
    auto chunks = only<ClipMsg::FilesChunk>(out);
    ASSERT_EQ(chunks.size(), (begins[0].len + 16'383) / 16'384);
    EXPECT_EQ(relay_quota_.used.load(), used_before + 40'000);

    cells_.paste_to_target_request = true;  // a second paste while the set is sent
    EXPECT_TRUE(settle().empty());

    for (std::size_t i = 0; i + 1 < chunks.size(); ++i)
      peer({ClipMsg::FilesAck{gen, chunks[i].index}});
    EXPECT_TRUE(only<ClipMsg::FilesEnd>(settle()).empty()) << "not before the last ack";
    EXPECT_EQ(cells_.remote_paste_abort_count.load(), aborts);
    if (answer == Answer::CancelMidSend) {
      peer({ClipMsg::FilesCancel{gen}});
      settle();
      EXPECT_LT(relay_quota_.used.load(), used_before + 40'000) << "the unsent part goes back";
      EXPECT_GT(relay_quota_.used.load(), used_before);
    }
    if (answer == Answer::ReadyBeforeLastAck) {
      peer({ClipMsg::FilesReady{gen}});
      settle();
      EXPECT_EQ(cells_.remote_paste_count.load(), pastes) << "the set is not sent yet";
    }
    if (answer != Answer::CancelMidSend) {
      peer({ClipMsg::FilesAck{gen, chunks.back().index}});
      EXPECT_EQ(settle(), sent(ClipMsg::FilesEnd{gen}));
    }
    if (answer == Answer::ReadyBeforeLastAck) {
      EXPECT_EQ(cells_.remote_paste_count.load(), pastes + 1) << "no 1.5 s wait";
      clock_.advance(2s);
      settle();
      EXPECT_EQ(cells_.remote_paste_count.load(), pastes + 1) << "and no second V";
      continue;
    }
    if (answer == Answer::CancelAfterEnd) {
      peer({ClipMsg::FilesCancel{gen}});
      settle();
      EXPECT_EQ(relay_quota_.used.load(), used_before + 40'000) << "every byte was sent";
    }
    if (answer == Answer::CancelMidSend || answer == Answer::CancelAfterEnd) {
      EXPECT_EQ(cells_.remote_paste_abort_count.load(), aborts + 1) << "the Ctrl+V is dropped";
      EXPECT_EQ(take_notice(), std::string(kRemoteRefusedNotice));
      clock_.advance(2s);
      settle();
      EXPECT_EQ(cells_.remote_paste_count.load(), pastes) << "never sent after a refusal";
      EXPECT_EQ(cells_.remote_paste_abort_count.load(), aborts + 1);
      continue;
    }
    EXPECT_EQ(cells_.remote_paste_count.load(), pastes);
    if (answer == Answer::Ready) {
      peer({ClipMsg::FilesReady{gen + 1}});  // another generation's
      settle();
      EXPECT_EQ(cells_.remote_paste_count.load(), pastes);
      peer({ClipMsg::FilesReady{gen}});
    } else {
      clock_.advance(FILES_READY_WAIT);
      settle();
      EXPECT_EQ(cells_.remote_paste_count.load(), pastes) << "exactly 1.5 s is not yet over";
      clock_.advance(1ms);
    }
    EXPECT_TRUE(wait_for(cells_.remote_paste_count, pastes + 1));
    settle();
    EXPECT_EQ(cells_.remote_paste_count.load(), pastes + 1);
    EXPECT_EQ(relay_quota_.used.load(), used_before + 40'000) << "a finished send keeps it";
  }
}

// The remote side fetches our set itself (FilesRequest) and stops it again with FilesCancel,
// during the send or after it: no paste of the operator's was refused, so no notice and no
// abort. An operator's Ctrl+V that came while that send ran waits for it, and its refusal is
// the operator's: told, and the held paste abandoned. A finished fetch answered or not by
// FilesReady moves no paste counter unless a paste waits for it.
TEST_F(ClipFilesTest, OnlyARefusalOfTheOperatorsOwnPasteShowsTheNotice) {
  start();
  ASSERT_TRUE(clipboard_.set_file_list({make_file("a.txt", 40'000)}));
  const std::uint32_t gen = only<ClipMsg::FilesOffer>(settle()).at(0).gen;
  struct Case {
    const char* name;
    bool paste_joins, cancel_after_end;
  };
  const Case cases[] = {
      {"fetch cancelled during the send", false, false},
      {"fetch cancelled after its end", false, true},
      {"paste waiting on the fetch, cancelled during the send", true, false},
      {"paste waiting on the fetch, cancelled after its end", true, true},
  };
  std::uint32_t aborts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer({ClipMsg::FilesRequest{gen}});
    auto chunks = only<ClipMsg::FilesChunk>(settle());
    ASSERT_FALSE(chunks.empty());
    if (c.paste_joins) {
      cells_.paste_to_target_request = true;
      EXPECT_TRUE(only<ClipMsg::FilesBegin>(settle()).empty()) << "the running send serves it";
    }
    if (c.cancel_after_end) {
      for (const auto& chunk : chunks) peer({ClipMsg::FilesAck{gen, chunk.index}});
      EXPECT_EQ(only<ClipMsg::FilesEnd>(settle()).size(), 1u);
    }
    peer({ClipMsg::FilesCancel{gen}});
    settle();
    if (c.paste_joins) ++aborts;
    EXPECT_EQ(cells_.remote_paste_abort_count.load(), aborts);
    EXPECT_EQ(take_notice(),
              c.paste_joins ? std::optional(std::string(kRemoteRefusedNotice)) : std::nullopt);
    clock_.advance(2s);
    settle();
    EXPECT_EQ(cells_.remote_paste_count.load(), 0u);
  }
  // A fetch that ends well: FilesReady, or none within the wait, types no paste nobody held.
  for (bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "ready" : "no answer");
    peer({ClipMsg::FilesRequest{gen}});
    for (const auto& chunk : only<ClipMsg::FilesChunk>(settle())) {
      peer({ClipMsg::FilesAck{gen, chunk.index}});
    }
    EXPECT_EQ(only<ClipMsg::FilesEnd>(settle()).size(), 1u);
    if (ready) peer({ClipMsg::FilesReady{gen}});
    clock_.advance(2s);
    settle();
    EXPECT_EQ(cells_.remote_paste_count.load(), 0u);
  }
  EXPECT_EQ(take_notice(), std::nullopt);
}

// A copied file that can no longer be read part-way through a push (it became shorter): the send
// stops with FilesCancel, the operator is told which file, the unsent part of the reservation
// goes back, and the Ctrl+V held for the paste is abandoned.
TEST_F(ClipFilesTest, APushWhoseFileCannotBeReadEndsWithANoticeAndReleasesTheCtrlV) {
  relayed_ = true;
  start();
  const fs::path big = make_file("big.bin", 2'000'000);
  ASSERT_TRUE(clipboard_.set_file_list({big}));
  const std::uint32_t gen = only<ClipMsg::FilesOffer>(settle()).at(0).gen;
  cells_.paste_to_target_request = true;
  auto chunks = only<ClipMsg::FilesChunk>(settle());
  ASSERT_EQ(chunks.size(), filexfer::CLIP_BUNDLE_WINDOW);
  EXPECT_EQ(relay_quota_.used.load(), 2'000'000u);

  fs::resize_file(big, 1'000'000);
  for (const auto& c : chunks) peer({ClipMsg::FilesAck{gen, c.index}});
  auto out = settle();
  EXPECT_EQ(only<ClipMsg::FilesCancel>(out), std::vector{ClipMsg::FilesCancel{gen}});
  EXPECT_TRUE(only<ClipMsg::FilesEnd>(out).empty());
  const auto notice = take_notice();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("복사한 파일을 읽지 못해 보내기를 취소했습니다: ")) << *notice;
  EXPECT_NE(notice->find(big.string()), std::string::npos) << *notice;
  EXPECT_EQ(cells_.remote_paste_abort_count.load(), 1u);
  EXPECT_EQ(cells_.remote_paste_count.load(), 0u);
  EXPECT_LT(relay_quota_.used.load(), 2'000'000u) << "the unsent part goes back";
  {
    std::lock_guard lock(cells_.status_mutex);
    EXPECT_FALSE(cells_.status.active);
  }

  // The same failure in a send the remote side asked for: told, but no paste waited for it.
  fs::resize_file(big, 2'000'000);
  peer({ClipMsg::FilesRequest{gen}});
  chunks = only<ClipMsg::FilesChunk>(settle());
  ASSERT_EQ(chunks.size(), filexfer::CLIP_BUNDLE_WINDOW);
  fs::resize_file(big, 1'000'000);
  for (const auto& c : chunks) peer({ClipMsg::FilesAck{gen, c.index}});
  EXPECT_EQ(only<ClipMsg::FilesCancel>(settle()), std::vector{ClipMsg::FilesCancel{gen}});
  EXPECT_TRUE(take_notice());
  EXPECT_EQ(cells_.remote_paste_abort_count.load(), 1u) << "no paste of the operator's failed";
}

// A request for the offered set sends it; a request for another generation is ignored; over
// the relay a request that no longer fits is cancelled with a notice.
TEST_F(ClipFilesTest, RequestsForTheOfferedSet) {
  relayed_ = true;
  start();
  ASSERT_TRUE(clipboard_.set_file_list({make_file("a.txt", 100)}));
  const std::uint32_t gen = only<ClipMsg::FilesOffer>(settle()).at(0).gen;
  peer({ClipMsg::FilesRequest{gen + 1}});
  EXPECT_TRUE(settle().empty());

  relay_quota_.used = protocol::RELAY_TRANSFER_LIMIT - 50;
  peer({ClipMsg::FilesRequest{gen}});
  EXPECT_EQ(settle(), sent(ClipMsg::FilesCancel{gen}));
  EXPECT_EQ(take_notice(),
            "파일을 보내지 않았습니다. " +
                protocol::relay_quota_message(100, protocol::RELAY_TRANSFER_LIMIT - 50));

  relay_quota_.used = 0;
  peer({ClipMsg::FilesRequest{gen}});
  auto out = settle();
  ASSERT_EQ(only<ClipMsg::FilesBegin>(out).size(), 1u);
  ASSERT_EQ(only<ClipMsg::FilesChunk>(out).size(), 1u);
  // The panel's cancel stops the send and tells the remote side.
  cells_.cancel_gen = gen;
  while (cells_.cancel_gen.load() != 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(settle(), sent(ClipMsg::FilesCancel{gen}));
  EXPECT_EQ(relay_quota_.used.load(), 0u);
  std::lock_guard lock(cells_.status_mutex);
  EXPECT_FALSE(cells_.status.active);
}

// The push is paced on the session's queue: nothing goes while the queue holds more than a
// window, chunks still waiting in it are not resent however long they wait, and a chunk that
// left and was not acknowledged is resent once 400 ms after it could leave. The whole set
// crosses once, plus that one resend.
TEST_F(ClipFilesTest, APushWaitsForTheSessionQueueAndResendsOnlyWhatLeftIt) {
  sink_.queue = queued_.get();
  start();
  ASSERT_TRUE(clipboard_.set_file_list({make_file("big.bin", 2'000'000)}));
  const std::uint32_t gen = only<ClipMsg::FilesOffer>(settle()).at(0).gen;
  const std::uint64_t window_bytes = filexfer::CLIP_BUNDLE_WINDOW * 16'384;

  queued_->store(window_bytes + 1);
  cells_.paste_to_target_request = true;
  auto out = settle();
  const auto begins = only<ClipMsg::FilesBegin>(out);
  ASSERT_EQ(begins.size(), 1u);
  const std::uint32_t total = (begins[0].len + 16'383) / 16'384;
  ASSERT_GT(total, 2 * filexfer::CLIP_BUNDLE_WINDOW);
  EXPECT_TRUE(only<ClipMsg::FilesChunk>(out).empty()) << "the queue holds more than a window";
  clock_.advance(5s);
  EXPECT_TRUE(settle().empty());

  std::map<std::uint32_t, int> sends;
  auto count = [&](const std::vector<ClipMsg>& msgs) {
    for (const auto& c : only<ClipMsg::FilesChunk>(msgs)) ++sends[c.index];
    return only<ClipMsg::FilesChunk>(msgs);
  };
  queued_->store(0);
  ASSERT_EQ(count(settle()).size(), filexfer::CLIP_BUNDLE_WINDOW) << "the window, once drained";
  clock_.advance(2s);
  EXPECT_TRUE(settle().empty()) << "nothing is resent while the window waits in the queue";

  // The queue drains; all but chunk 5 are acknowledged, later chunks as they come.
  queued_->store(0);
  for (std::uint32_t i = 0; i < filexfer::CLIP_BUNDLE_WINDOW; ++i) {
    if (i != 5) peer({ClipMsg::FilesAck{gen, i}});
  }
  bool ended = false;
  int resent_in = -1;  // the round, 100 ms each, chunk 5 was resent in
  for (int round = 0; round < 100 && !ended; ++round) {
    out = settle();
    for (const auto& c : count(out)) {
      if (c.index == 5 && resent_in < 0) resent_in = round;
      if (c.index != 5 || sends[5] > 1) peer({ClipMsg::FilesAck{gen, c.index}});
    }
    queued_->store(0);
    ended = !only<ClipMsg::FilesEnd>(out).empty();
    clock_.advance(100ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(sends.size(), total);
  EXPECT_EQ(sends[5], 2);
  EXPECT_EQ(resent_in, 4) << "400 ms after the queue drained, not after it was first sent";
  std::uint32_t sent_total = 0;
  for (const auto& [index, n] : sends) sent_total += n;
  EXPECT_EQ(sent_total, total + 1) << "the set once, plus the one resend it needed";
}

// A push runs as long as chunks are newly acknowledged, however long that takes; more than 5 s
// with none (a repeated acknowledgement is not new) ends it as the panel's cancel does:
// FilesCancel, the unsent part of the reservation back, the panel closed, the operator told,
// and a Ctrl+V held for it abandoned. A fetch the remote side asked for ends the same way, with
// no paste to abandon. Time the session's own queue holds the chunks back is not the remote
// side's silence.
TEST_F(ClipFilesTest, APushWithNoNewAcknowledgementForFiveSecondsEnds) {
  relayed_ = true;
  sink_.queue = queued_.get();
  start();
  ASSERT_TRUE(clipboard_.set_file_list({make_file("big.bin", 2'000'000)}));
  const std::uint32_t gen = only<ClipMsg::FilesOffer>(settle()).at(0).gen;
  auto status_active = [&] {
    std::lock_guard lock(cells_.status_mutex);
    return cells_.status.active;
  };
  for (bool for_paste : {true, false}) {
    SCOPED_TRACE(for_paste ? "pushed for a paste" : "fetched by the remote side");
    const std::uint32_t aborts = cells_.remote_paste_abort_count;
    const std::uint64_t used_before = relay_quota_.used.load();
    queued_->store(0);
    if (for_paste) {
      cells_.paste_to_target_request = true;
    } else {
      peer({ClipMsg::FilesRequest{gen}});
    }
    auto chunks = only<ClipMsg::FilesChunk>(settle());
    ASSERT_EQ(chunks.size(), filexfer::CLIP_BUNDLE_WINDOW);
    // 12 s of a slow remote side: an acknowledgement every 4 s.
    for (std::uint32_t i = 0; i < 3; ++i) {
      queued_->store(0);
      clock_.advance(4s);
      peer({ClipMsg::FilesAck{gen, chunks[i].index}});
      EXPECT_TRUE(only<ClipMsg::FilesCancel>(settle()).empty()) << "it moves";
      EXPECT_TRUE(status_active());
    }
    // The session's queue holds the chunks back for 6 s: the remote side owes nothing.
    queued_->store(filexfer::CLIP_BUNDLE_WINDOW * 16'384 + 1);
    settle();
    clock_.advance(6s);
    EXPECT_TRUE(only<ClipMsg::FilesCancel>(settle()).empty()) << "our own queue held it";
    queued_->store(0);
    settle();
    clock_.advance(3s);
    peer({ClipMsg::FilesAck{gen, chunks[0].index}});  // again: not new
    settle();
    clock_.advance(2s);
    queued_->store(0);
    EXPECT_TRUE(only<ClipMsg::FilesCancel>(settle()).empty()) << "exactly 5 s is not yet over";
    EXPECT_EQ(cells_.remote_paste_abort_count.load(), aborts);
    clock_.advance(1ms);
    EXPECT_EQ(only<ClipMsg::FilesCancel>(settle()), std::vector{ClipMsg::FilesCancel{gen}});
    EXPECT_FALSE(status_active()) << "the panel closes";
    EXPECT_EQ(take_notice(), std::string(kPushStalledNotice));
    EXPECT_EQ(cells_.remote_paste_abort_count.load(), aborts + (for_paste ? 1 : 0));
    EXPECT_EQ(cells_.remote_paste_count.load(), 0u);
    EXPECT_EQ(relay_quota_.used.load(), used_before + 2'000'000 * 3 / 123) << "3 of 123 chunks";
    clock_.advance(10s);
    queued_->store(0);
    EXPECT_TRUE(settle().empty()) << "nothing more of it";
    relay_quota_.used = 0;
  }
}

// On the session's pace a push moves while the stream carries its own chunks: a slow link that
// takes 12 s to carry the first chunk, with no chunk acknowledged, is not the remote side's
// silence. A PC whose session answers (the stream is acknowledged, here under keep-alives) but
// not this set's chunks ends the push 5 s after they reached it, with its notice. A stream that
// stands still with bytes in it (the transport's resends after an outage come at growing
// intervals, while pictures may already arrive) is not the PC's silence either: the 5 s count
// from when it carries the chunks.
TEST_F(ClipFilesTest, APushThatTheStreamStillCarriesIsNotEnded) {
  link_signal_ = true;
  const std::uint32_t gen = start_on_pace_with_file("big.bin", 2'000'000);
  ASSERT_NE(gen, 0u);
  Stream stream{*this};
  // Every 100 ms the stream carries everything queued, keep-alives among it; the time from the
  // call to the push's end (none within 10 s: 10 s).
  auto time_to_cancel = [&] {
    auto waited = 0ms;
    std::vector<ClipMsg::FilesCancel> cancels;
    while (cancels.empty() && waited < 10s) {
      clock_.advance(100ms);
      waited += 100ms;
      stream.others(100);
      stream.deliver_all();
      cancels = only<ClipMsg::FilesCancel>(settle());
    }
    EXPECT_EQ(cancels, std::vector{ClipMsg::FilesCancel{gen}});
    return waited;
  };
  enum class Stop { RemoteSilent, StreamStands };
  for (Stop stop : {Stop::RemoteSilent, Stop::StreamStands}) {
    SCOPED_TRACE(stop == Stop::RemoteSilent ? "remote silent" : "stream stands");
    stream.deliver_all();
    cells_.paste_to_target_request = true;
    auto chunks = only<ClipMsg::FilesChunk>(settle());
    ASSERT_FALSE(chunks.empty());
    ASSERT_LT(chunks.size(), filexfer::CLIP_BUNDLE_WINDOW) << "only what the bound lets in";

    for (int i = 0; i < 3; ++i) {
      clock_.advance(4s);
      stream.step(1'000);
      EXPECT_TRUE(only<ClipMsg::FilesCancel>(settle()).empty()) << "the stream carries it";
    }
    if (stop == Stop::StreamStands) {
      for (int i = 0; i < 20; ++i) {
        clock_.advance(1s);
        EXPECT_TRUE(only<ClipMsg::FilesCancel>(settle()).empty()) << "the stream stands";
      }
    }
    // The stream delivers the chunks and keeps moving; none is answered.
    stream.deliver_all();
    settle();
    const auto waited = time_to_cancel();
    EXPECT_GT(waited, 5s);
    EXPECT_LE(waited, 5200ms) << "5 s after the chunks arrived";
    EXPECT_EQ(take_notice(), std::string(kPushStalledNotice));
  }
}

// Nothing at all arrives over the session's path (no picture, no keep-alive, no acknowledgement
// of the stream): the remote side cannot answer, so the push waits as long as that lasts, here
// after its chunks had already gone 3 s unanswered. It goes on when the path comes back; a PC
// that still does not answer then ends it 5 s later. A path that stays silent past the session's
// limit is the session's supervision's to end: the push never ends itself meanwhile.
TEST_F(ClipFilesTest, APushWaitsWhileThePathBringsNothing) {
  link_signal_ = true;
  const std::uint32_t gen = start_on_pace_with_file("big.bin", 300'000);
  ASSERT_NE(gen, 0u);
  Stream stream{*this};
  auto status_active = [&] {
    std::lock_guard lock(cells_.status_mutex);
    return cells_.status.active;
  };
  enum class After { Answers, Silent, SessionEnds };
  struct Case {
    const char* name;
    std::chrono::milliseconds outage;
    After after;
  };
  const Case cases[] = {
      {"3 s, then the PC answers", 3s, After::Answers},
      {"3 s, then the PC stays silent", 3s, After::Silent},
      {"10 s, then the PC answers", 10s, After::Answers},
      {"past the session's 15 s", 20s, After::SessionEnds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cells_.remote_paste_count = 0;
    stream.deliver_all();
    // Every chunk the push has sent in this case.
    std::set<std::uint32_t> sent_chunks;
    auto run = [&] {
      std::vector<ClipMsg> out = settle();
      for (const auto& chunk : only<ClipMsg::FilesChunk>(out)) sent_chunks.insert(chunk.index);
      return out;
    };
    cells_.paste_to_target_request = true;
    std::vector<ClipMsg> out = run();
    ASSERT_FALSE(sent_chunks.empty());
    // The chunks reach the PC, which leaves them unanswered for 3 s (the stream carrying what
    // is queued every 100 ms); then the path goes silent.
    for (int i = 0; i < 30; ++i) {
      stream.deliver_all();
      clock_.advance(100ms);
      EXPECT_TRUE(only<ClipMsg::FilesCancel>(run()).empty());
    }
    link_down();
    for (auto waited = 0ms; waited < c.outage; waited += 500ms) {
      clock_.advance(500ms);
      out = run();
      EXPECT_TRUE(only<ClipMsg::FilesCancel>(out).empty()) << "after " << waited.count() << " ms";
    }
    EXPECT_TRUE(status_active()) << "the panel still shows the push";
    EXPECT_FALSE(take_notice());
    EXPECT_EQ(cells_.remote_paste_abort_count.load(), 0u);
    if (c.after == After::SessionEnds) break;
    link_up();
    if (c.after == After::Silent) {
      // The stream carries everything again every 100 ms; the PC answers nothing.
      auto waited = 0ms;
      std::vector<ClipMsg::FilesCancel> cancels;
      while (cancels.empty() && waited < 10s) {
        clock_.advance(100ms);
        waited += 100ms;
        stream.others(100);
        stream.deliver_all();
        cancels = only<ClipMsg::FilesCancel>(run());
      }
      EXPECT_EQ(cancels, std::vector{ClipMsg::FilesCancel{gen}});
      EXPECT_GT(waited, 5s);
      EXPECT_LE(waited, 5200ms) << "5 s once the path is back";
      EXPECT_EQ(take_notice(), std::string(kPushStalledNotice));
      EXPECT_EQ(cells_.remote_paste_abort_count.exchange(0), 1u);
      continue;
    }
    // The PC answers every chunk the path brings it; the set completes and the paste goes.
    bool ended = false;
    for (int round = 0; round < 200 && !ended; ++round) {
      stream.deliver_all();
      for (std::uint32_t index : sent_chunks) peer({ClipMsg::FilesAck{gen, index}});
      clock_.advance(100ms);
      out = run();
      EXPECT_TRUE(only<ClipMsg::FilesCancel>(out).empty());
      ended = !only<ClipMsg::FilesEnd>(out).empty();
    }
    ASSERT_TRUE(ended);
    peer({ClipMsg::FilesReady{gen}});
    settle();
    EXPECT_EQ(cells_.remote_paste_count.load(), 1u) << "the held Ctrl+V goes";
    EXPECT_FALSE(take_notice());
  }
}

// The stream the push shares with another sender (the file manager's upload) keeps moving under
// that sender's bytes, and the push's own chunk waits behind them in the session's backlog: that
// movement is not the push's progress. Its one chunk reached the PC and is not answered, so the
// push ends 5 s later, however busy the upload keeps the stream.
TEST_F(ClipFilesTest, AnotherSendersTrafficOnTheStreamIsNotThePushsProgress) {
  link_signal_ = true;
  const std::uint32_t gen = start_on_pace_with_file("small.txt", 10'000);
  ASSERT_NE(gen, 0u);
  Stream stream{*this};
  stream.deliver_all();
  cells_.paste_to_target_request = true;
  ASSERT_EQ(only<ClipMsg::FilesChunk>(settle()).size(), 1u);
  // Each 100 ms the upload queues 24 KB, the driver takes the queue into the stream, and the
  // stream delivers what it had taken before.
  auto waited = 0ms;
  std::vector<ClipMsg::FilesCancel> cancels;
  while (cancels.empty() && waited < 10s) {
    clock_.advance(100ms);
    waited += 100ms;
    const std::uint64_t before = stream.taken;
    stream.others(24'000);
    stream.step(before - stream.acknowledged);
    cancels = only<ClipMsg::FilesCancel>(settle());
  }
  EXPECT_EQ(cancels, std::vector{ClipMsg::FilesCancel{gen}});
  EXPECT_GE(waited, 5s);
  EXPECT_LE(waited, 5300ms) << "5 s after the chunk arrived";
  EXPECT_EQ(take_notice(), std::string(kPushStalledNotice));
}

// A one-chunk set the remote side never answers, on a session whose stream keeps moving under
// other traffic: the probes that resend the chunk put it back into the stream, but the remote
// side had it already, so the push still ends 5 s after the chunk arrived.
TEST_F(ClipFilesTest, AnUnansweredPushEndsThoughItsProbesKeepTheStreamMoving) {
  const std::uint32_t gen = start_on_pace_with_file("hang.txt", 10'000);
  ASSERT_NE(gen, 0u);
  std::uint64_t acknowledged = 0;
  pace_->report(clock_.steady_now(), 0, 0, 20);
  cells_.paste_to_target_request = true;
  ASSERT_EQ(only<ClipMsg::FilesChunk>(settle()).size(), 1u);
  // Each 100 ms the driver takes what was queued into the stream, which delivers it by the next
  // step, with 100 bytes of keep-alives and input acknowledged besides.
  std::uint64_t in_stream = 0;
  std::size_t resent = 0;
  auto waited = 0ms;
  std::vector<ClipMsg::FilesCancel> cancels;
  while (cancels.empty() && waited < 8s) {
    clock_.advance(100ms);
    waited += 100ms;
    acknowledged += in_stream + 100;
    in_stream = queued_->exchange(0);
    pace_->report(clock_.steady_now(), in_stream, acknowledged, 20);
    auto out = settle();
    resent += only<ClipMsg::FilesChunk>(out).size();
    cancels = only<ClipMsg::FilesCancel>(out);
  }
  EXPECT_GT(resent, 0u) << "the chunk was probed again meanwhile";
  EXPECT_EQ(cancels, std::vector{ClipMsg::FilesCancel{gen}});
  EXPECT_GE(waited, 5s);
  EXPECT_LE(waited, 5300ms) << "5 s after the chunk arrived";
  EXPECT_EQ(take_notice(), std::string(kPushStalledNotice));
}

// The receiving side: the remote agent offers a set it has planned; a local paste fetches it.
class ClipFilesIncomingTest : public ClipFilesTest {
 protected:
  ClipFilesIncomingTest() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    saved_cache_ = cache ? std::optional<std::string>(cache) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", (cache_.path() / "cache").c_str(), 1);
    fs::create_directories(src_.path() / "폴더");
    write(src_.path() / "폴더" / "빈 파일", "");
    write(src_.path() / "폴더" / "글.txt", std::string(40'000, 'k'));
    write(src_.path() / "b.bin", std::string(20'000, 'b'));
    plan_ = *protocol::build_clip_bundle_plan({src_.path() / "폴더", src_.path() / "b.bin"});
    auto [sender, len] = filexfer::start_clip_bundle_stream(kRemoteGen, plan_);
    sender.window = 1'000;
    chunks_ = filexfer::fill_send_window(sender, 0);
    bundle_len_ = static_cast<std::uint32_t>(len);
  }
  ~ClipFilesIncomingTest() override {
    stop();
    if (saved_cache_) {
      ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void offer() {
    peer({ClipMsg::FilesOffer{kRemoteGen, 2, plan_.total, protocol::offer_hash(plan_)}});
    settle();
  }
  // The local paste's request; true when it was sent.
  bool paste_requests() {
    cells_.paste_local_request = true;
    return only<ClipMsg::FilesRequest>(settle()) == std::vector{ClipMsg::FilesRequest{kRemoteGen}};
  }
  void send_chunks(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      peer({ClipMsg::FilesChunk{kRemoteGen, chunks_[i].first, chunks_[i].second}});
    }
  }

  static constexpr std::uint32_t kRemoteGen = 0x8000'0005;
  base::testing::TempDir src_, cache_;
  std::optional<std::string> saved_cache_;
  protocol::ClipBundlePlan plan_;
  std::vector<filexfer::Chunk> chunks_;
  std::uint32_t bundle_len_ = 0;
};

// A local paste requests the set, the chunks are acknowledged and written, FilesEnd before the
// last chunk changes nothing, the last chunk puts the extracted items on the clipboard and
// replays the Ctrl+V; a second paste of the same set in this session needs no request.
TEST_F(ClipFilesIncomingTest, ALocalPasteFetchesExtractsAndReusesTheSet) {
  relayed_ = true;
  start();
  offer();
  EXPECT_TRUE(cells_.files_on_offer);
  ASSERT_TRUE(paste_requests());
  EXPECT_EQ(relay_quota_.used.load(), plan_.total);
  ASSERT_GE(chunks_.size(), 4u);

  peer({ClipMsg::FilesChunk{kRemoteGen, 0, chunks_[0].second}});  // before FilesBegin
  EXPECT_TRUE(settle().empty()) << "a chunk of no running receive is not acknowledged";
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  peer({ClipMsg::FilesChunk{kRemoteGen + 1, 0, chunks_[0].second}});  // another generation's
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});               // said twice: not refused
  EXPECT_TRUE(settle().empty());
  send_chunks(0, chunks_.size() - 1);
  peer({ClipMsg::FilesEnd{kRemoteGen}});
  auto acks = only<ClipMsg::FilesAck>(settle());
  EXPECT_EQ(acks.size(), chunks_.size() - 1);
  EXPECT_EQ(cells_.local_paste_count.load(), 0u) << "FilesEnd before the last chunk";

  send_chunks(chunks_.size() - 1, chunks_.size());
  EXPECT_EQ(only<ClipMsg::FilesAck>(settle()).size(), 1u);
  EXPECT_EQ(cells_.local_paste_count.load(), 1u);
  auto list = clipboard_.get_file_list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].filename(), "폴더");
  EXPECT_EQ(read((*list)[0] / "글.txt"), std::string(40'000, 'k'));
  EXPECT_TRUE(fs::exists((*list)[0] / "빈 파일"));
  EXPECT_EQ(read((*list)[1]), std::string(20'000, 'b'));
  EXPECT_EQ(relay_quota_.used.load(), plan_.total) << "a received set keeps its reservation";
  EXPECT_TRUE(settle().empty()) << "our own write is not offered back";

  // The same set offered again: the finished extraction is reused.
  offer();
  cells_.paste_local_request = true;
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(cells_.local_paste_count.load(), 2u);
}

// The ways a local paste ends without the set: no FilesBegin within 3 s (replayed, whole
// reservation back), a FilesCancel while waiting (replayed), the panel's cancel (FilesCancel
// sent, not replayed), something copied here after the offer (replayed at once, no request).
TEST_F(ClipFilesIncomingTest, ALocalPasteThatGetsNoSet) {
  relayed_ = true;
  start();
  enum class End { Timeout, RemoteCancel, PanelCancel, NewerCopy };
  std::uint32_t pastes = 0;
  for (End end : {End::Timeout, End::RemoteCancel, End::PanelCancel, End::NewerCopy}) {
    SCOPED_TRACE(static_cast<int>(end));
    offer();
    if (end == End::NewerCopy) {
      clipboard_.set_text("newer");
      settle();
      // The local copy replaced the remote content; a new offer of the agent comes first.
      peer({ClipMsg::FilesOffer{kRemoteGen, 2, plan_.total, protocol::offer_hash(plan_)}});
      settle();
      clipboard_.set_image(image_of(2, 2));
      settle();
      cells_.paste_local_request = true;
      EXPECT_TRUE(only<ClipMsg::FilesRequest>(settle()).empty());
      EXPECT_EQ(cells_.local_paste_count.load(), ++pastes);
      continue;
    }
    ASSERT_TRUE(paste_requests());
    EXPECT_EQ(relay_quota_.used.load(), plan_.total);
    {
      std::lock_guard lock(cells_.status_mutex);
      EXPECT_TRUE(cells_.status.active);
    }
    if (end == End::Timeout) {
      clock_.advance(FILES_BEGIN_WAIT);
      settle();
      EXPECT_EQ(cells_.local_paste_count.load(), pastes) << "exactly 3 s is not yet over";
      clock_.advance(1ms);
      settle();
      ++pastes;
    } else if (end == End::RemoteCancel) {
      peer({ClipMsg::FilesCancel{kRemoteGen}});
      settle();
      ++pastes;
    } else {
      cells_.cancel_gen = kRemoteGen;
      while (cells_.cancel_gen.load() != 0) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(only<ClipMsg::FilesCancel>(settle()),
                std::vector{ClipMsg::FilesCancel{kRemoteGen}});
    }
    EXPECT_EQ(cells_.local_paste_count.load(), pastes);
    EXPECT_EQ(relay_quota_.used.load(), 0u) << "the whole reservation goes back";
    EXPECT_FALSE(cells_.files_on_offer);
    std::lock_guard lock(cells_.status_mutex);
    EXPECT_FALSE(cells_.status.active);
  }
}

// A receive runs as long as new chunks come; more than 5 s without one (a repeated chunk is not
// new) ends it: FilesCancel, the archive removed, the unused reservation back, the panel closed,
// the operator told, and the local Ctrl+V that waited for the set replayed.
TEST_F(ClipFilesIncomingTest, AReceiveWhoseChunksStopForFiveSecondsEnds) {
  relayed_ = true;
  start();
  offer();
  ASSERT_TRUE(paste_requests());
  ASSERT_GE(chunks_.size(), 4u);
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  settle();
  for (std::size_t i = 0; i < 2; ++i) {
    clock_.advance(4s);
    send_chunks(i, i + 1);
    EXPECT_EQ(only<ClipMsg::FilesAck>(settle()).size(), 1u);
  }
  clock_.advance(3s);
  send_chunks(1, 2);  // again
  settle();
  clock_.advance(2s);
  EXPECT_TRUE(only<ClipMsg::FilesCancel>(settle()).empty()) << "exactly 5 s is not yet over";
  EXPECT_EQ(cells_.local_paste_count.load(), 0u);
  clock_.advance(1ms);
  EXPECT_EQ(only<ClipMsg::FilesCancel>(settle()), std::vector{ClipMsg::FilesCancel{kRemoteGen}});
  EXPECT_EQ(cells_.local_paste_count.load(), 1u) << "the held Ctrl+V goes";
  EXPECT_EQ(take_notice(), std::string(kFetchStalledNotice));
  EXPECT_FALSE(fs::exists(clipfiles::clip_incoming_archive(kRemoteGen)));
  EXPECT_EQ(relay_quota_.used.load(), 2u * 16'384) << "what crossed stays counted";
  {
    std::lock_guard lock(cells_.status_mutex);
    EXPECT_FALSE(cells_.status.active);
  }
  send_chunks(2, 3);
  EXPECT_TRUE(settle().empty()) << "a chunk of the ended receive is not acknowledged";
}

// While the session's path brings nothing at all the chunks cannot come: the receive waits, and
// its 5 s count only from when the path is back.
TEST_F(ClipFilesIncomingTest, AReceiveWaitsWhileThePathBringsNothing) {
  link_signal_ = true;
  start();
  offer();
  ASSERT_TRUE(paste_requests());
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  send_chunks(0, 1);
  settle();
  clock_.advance(3s);
  link_down();
  for (int i = 0; i < 20; ++i) {
    clock_.advance(500ms);
    EXPECT_TRUE(only<ClipMsg::FilesCancel>(settle()).empty());
  }
  link_up();
  clock_.advance(5s);
  EXPECT_TRUE(only<ClipMsg::FilesCancel>(settle()).empty()) << "exactly 5 s is not yet over";
  clock_.advance(1ms);
  EXPECT_EQ(only<ClipMsg::FilesCancel>(settle()), std::vector{ClipMsg::FilesCancel{kRemoteGen}});
  EXPECT_EQ(take_notice(), std::string(kFetchStalledNotice));
  EXPECT_EQ(cells_.local_paste_count.load(), 1u);
}

// A set whose FilesBegin comes after the 3 s wait (5 s after the paste) is still received and
// put on the clipboard once its reservation is made again, but not pasted a second time: the
// operator is told the files are there to paste. It is not taken when something was copied here
// meanwhile, when the budget no longer holds it, or when the request was withdrawn (the panel's
// cancel, a newer remote clipboard): those get FilesCancel, and no chunk is acknowledged. A late
// set that stops coming replays nothing: no Ctrl+V waits for it any more.
TEST_F(ClipFilesIncomingTest, AFilesBeginAfterTheWaitIsTakenOntoTheClipboardButNotPastedAgain) {
  relayed_ = true;
  start();
  enum class Late { CopiedHere, OverBudget, PanelCancel, RemoteText, StopsComing, Taken };
  std::uint32_t pastes = 0;
  for (Late late : {Late::CopiedHere, Late::OverBudget, Late::PanelCancel, Late::RemoteText,
                    Late::StopsComing, Late::Taken}) {
    SCOPED_TRACE(static_cast<int>(late));
    offer();
    ASSERT_TRUE(paste_requests());
    if (late == Late::PanelCancel) {
      cells_.cancel_gen = kRemoteGen;
      while (cells_.cancel_gen.load() != 0) std::this_thread::sleep_for(1ms);
    } else {
      clock_.advance(FILES_BEGIN_WAIT + 1ms);
      ++pastes;
    }
    settle();
    EXPECT_EQ(cells_.local_paste_count.load(), pastes) << "the held Ctrl+V went ahead";
    EXPECT_EQ(relay_quota_.used.load(), 0u);
    if (late == Late::CopiedHere) {
      clipboard_.set_text("copied here");
      settle();
    } else if (late == Late::OverBudget) {
      relay_quota_.used = protocol::RELAY_TRANSFER_LIMIT - 10;
    } else if (late == Late::RemoteText) {
      peer(text_msg("newer remote text"));
      settle();
    }
    clock_.advance(2s);
    peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
    if (late == Late::StopsComing) {
      send_chunks(0, 2);
      EXPECT_EQ(only<ClipMsg::FilesAck>(settle()).size(), 2u);
      EXPECT_EQ(relay_quota_.used.load(), plan_.total) << "reserved again";
      peer({ClipMsg::FilesCancel{kRemoteGen}});
      settle();
      EXPECT_EQ(cells_.local_paste_count.load(), pastes);
      EXPECT_FALSE(fs::exists(clipfiles::clip_incoming_archive(kRemoteGen)));
      EXPECT_EQ(relay_quota_.used.load(), 2u * 16'384) << "what crossed stays counted";
      relay_quota_.used = 0;
      continue;
    }
    send_chunks(0, chunks_.size());
    auto out = settle();
    const auto acks = only<ClipMsg::FilesAck>(out);
    const auto cancels = only<ClipMsg::FilesCancel>(out);
    if (late != Late::Taken) {
      EXPECT_TRUE(acks.empty());
      EXPECT_EQ(cells_.local_paste_count.load(), pastes);
      EXPECT_FALSE(fs::exists(clipfiles::clip_incoming_archive(kRemoteGen)));
      EXPECT_EQ(cancels, std::vector{ClipMsg::FilesCancel{kRemoteGen}});
      if (late == Late::OverBudget) {
        EXPECT_EQ(take_notice(), "원격 PC의 파일을 받지 않았습니다. " +
                                     protocol::relay_quota_message(
                                         plan_.total, protocol::RELAY_TRANSFER_LIMIT - 10));
        EXPECT_EQ(relay_quota_.used.load(), protocol::RELAY_TRANSFER_LIMIT - 10);
        relay_quota_.used = 0;
      }
      continue;
    }
    EXPECT_EQ(acks.size(), chunks_.size());
    EXPECT_TRUE(cancels.empty());
    EXPECT_EQ(cells_.local_paste_count.load(), pastes) << "pasted a second time";
    EXPECT_EQ(take_notice(), std::string(kLateSetReadyNotice));
    auto list = clipboard_.get_file_list();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(read((*list)[0] / "글.txt"), std::string(40'000, 'k'));
    EXPECT_EQ(read((*list)[1]), std::string(20'000, 'b'));
    EXPECT_EQ(relay_quota_.used.load(), plan_.total) << "reserved again, and kept";
  }
}

// A FilesBegin nobody asked for writes nothing and is refused with FilesCancel, so the remote
// side stops sending (a repeat of the one being received is not refused); an archive that cannot
// be written cancels the receive, tells the operator and gives back the unused reservation.
TEST_F(ClipFilesIncomingTest, UnaskedPushesAndArchiveWriteFailures) {
  relayed_ = true;
  start();
  offer();
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  peer({ClipMsg::FilesBegin{kRemoteGen + 1, bundle_len_}});  // of no offer at all
  send_chunks(0, chunks_.size());
  EXPECT_EQ(settle(), sent(ClipMsg::FilesCancel{kRemoteGen}, ClipMsg::FilesCancel{kRemoteGen + 1}));
  EXPECT_FALSE(fs::exists(clipfiles::clip_incoming_archive(kRemoteGen)));
  EXPECT_EQ(cells_.local_paste_count.load(), 0u);

  ASSERT_TRUE(paste_requests());
  // The archive's place is taken by a folder: the writer cannot be made.
  fs::create_directories(clipfiles::clip_incoming_archive(kRemoteGen) / "x");
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  send_chunks(0, 1);
  auto out = settle();
  EXPECT_EQ(only<ClipMsg::FilesCancel>(out), std::vector{ClipMsg::FilesCancel{kRemoteGen}});
  EXPECT_EQ(take_notice(), "파일을 임시 폴더에 저장하지 못했습니다(디스크 공간을 확인하세요).");
  EXPECT_EQ(relay_quota_.used.load(), 0u);
  EXPECT_EQ(cells_.local_paste_count.load(), 1u) << "the held Ctrl+V goes";
  fs::remove_all(clipfiles::clip_incoming_archive(kRemoteGen));

  // A file size limit below the bundle: the archive's last write fails when the set completes.
  offer();
  ASSERT_TRUE(paste_requests());
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 30'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  send_chunks(0, chunks_.size());
  out = settle();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(only<ClipMsg::FilesCancel>(out), std::vector{ClipMsg::FilesCancel{kRemoteGen}});
  EXPECT_EQ(take_notice(), "파일을 임시 폴더에 저장하지 못했습니다(디스크 공간을 확인하세요).");
  EXPECT_EQ(relay_quota_.used.load(), plan_.total) << "every byte crossed: none goes back";
  EXPECT_FALSE(fs::exists(clipfiles::clip_incoming_archive(kRemoteGen)));
  EXPECT_FALSE(clipboard_.get_file_list());
  EXPECT_EQ(cells_.local_paste_count.load(), 2u);
}

// A receive that started but brings no set (the sender cancels part-way, or the bundle does not
// extract) still lets the held Ctrl+V go, so the App never waits for nothing.
TEST_F(ClipFilesIncomingTest, AReceiveThatEndsWithoutTheSetReleasesTheCtrlV) {
  start();
  offer();
  ASSERT_TRUE(paste_requests());
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  send_chunks(0, 1);
  settle();
  peer({ClipMsg::FilesCancel{kRemoteGen}});
  settle();
  EXPECT_EQ(cells_.local_paste_count.load(), 1u);
  EXPECT_FALSE(fs::exists(clipfiles::clip_incoming_archive(kRemoteGen)));

  // A bundle whose header is damaged: nothing is put on the clipboard.
  chunks_[0].second[0] ^= 0xFF;
  offer();
  ASSERT_TRUE(paste_requests());
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  send_chunks(0, chunks_.size());
  EXPECT_EQ(only<ClipMsg::FilesAck>(settle()).size(), chunks_.size());
  EXPECT_EQ(cells_.local_paste_count.load(), 2u);
  EXPECT_FALSE(clipboard_.get_file_list());
  std::lock_guard lock(cells_.status_mutex);
  EXPECT_FALSE(cells_.status.active);
}

}  // namespace
}  // namespace quonvel::clip_sync
