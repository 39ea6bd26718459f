// The clipboard thread on a MemoryClipboard against a scripted peer: the test plays the remote
// agent, message by message, and watches what the thread sends.
#include "clip_sync/clip_sync.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "clip_sync/clip_files.h"
#include "clipfiles/work_folder.h"
#include "filexfer/clip_bundle_stream.h"
#include "protocol/relay_quota.h"

namespace quonvel::clip_sync {
namespace {

using namespace std::chrono_literals;
using protocol::ClipMsg;

// Decodes what the thread sends, as the agent would receive it.
class PeerSink final : public protocol::AppMessageSink {
 public:
  void send(protocol::AppMessageKind kind, protocol::ByteView payload) override {
    ASSERT_EQ(kind, protocol::AppMessageKind::Clip);
    auto msg = protocol::decode_clip_msg(payload);
    ASSERT_TRUE(msg);
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(*msg));
    cv_.notify_all();
  }
  std::vector<ClipMsg> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<ClipMsg> out(messages_.begin(), messages_.end());
    messages_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ClipMsg> messages_;
};

platform::ClipImage image_of(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 1) {
  platform::ClipImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < img.rgba.size(); ++i) {
    img.rgba[i] = static_cast<std::uint8_t>(i * 31 + seed);
  }
  return img;
}

protocol::Bytes bytes_of(std::string_view s) { return protocol::Bytes(s.begin(), s.end()); }

ClipMsg text_msg(std::string_view s) { return {ClipMsg::Text{bytes_of(s)}}; }

template <typename... Body>
std::vector<ClipMsg> sent(Body... body) {
  return {ClipMsg{std::move(body)}...};
}

constexpr std::uint32_t kGen1 = protocol::CLIP_GEN_BASE + 1;

class ClipSyncTest : public ::testing::Test {
 protected:
  ~ClipSyncTest() override { stop(); }

  void start() {
    // The thread's start clears this cell; until it has, a paste request could be lost.
    cells_.local_paste_count = 12345;
    auto channel = base::make_channel<ClipMsg>();
    to_thread_ = std::move(channel.sender);
    thread_ = std::thread([this, rx = std::move(channel.receiver)]() mutable {
      run_clipboard_sync(rx, sink_, sharing_, cells_, relayed_ ? relay_quota_ : quota_, clipboard_,
                         clock_);
    });
    while (cells_.local_paste_count != 0) std::this_thread::sleep_for(1ms);
  }

  void stop() {
    to_thread_.reset();
    if (thread_.joinable()) thread_.join();
  }

  void peer(ClipMsg msg) { ASSERT_TRUE(to_thread_.send(std::move(msg))); }

  // Waits until the thread has finished every round that started before this call, polling
  // included, and returns what it sent meanwhile. A cancel request is taken within the round
  // that sees it (generation 1 belongs to no transfer); the second one proves the first round
  // ended.
  std::vector<ClipMsg> settle() {
    for (int i = 0; i < 2; ++i) {
      cells_.cancel_gen = 1;
      peer({ClipMsg::ImageAck{0, 0}});  // wakes the thread; belongs to no transfer
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (cells_.cancel_gen.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the clipboard thread did not answer";
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
    }
    return sink_.take_all();
  }

  platform::MemoryClipboard clipboard_;
  clipfiles::ClipShared cells_;
  std::atomic<bool> sharing_{true};
  protocol::RelayQuota quota_{false};
  bool relayed_ = false;  // run on relay_quota_ instead (set before start)
  protocol::RelayQuota relay_quota_{true};
  base::testing::FakeClock clock_;
  PeerSink sink_;
  base::Sender<ClipMsg> to_thread_;
  std::thread thread_;
};

TEST_F(ClipSyncTest, StartContentIsNotSentButCopyingItAgainIs) {
  clipboard_.set_text("already there");
  start();
  EXPECT_TRUE(settle().empty());
  clipboard_.set_text("already there");
  EXPECT_EQ(settle(), std::vector{text_msg("already there")});
  // Every change is sent, even the same text again.
  clipboard_.set_text("already there");
  EXPECT_EQ(settle(), std::vector{text_msg("already there")});
}

TEST_F(ClipSyncTest, TextAndImageSizeLimits) {
  base::testing::TempDir temp;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
  ::setenv("QUONVEL_CLIP_DEBUG", "1", 1);
  start();
  const std::string max_text(CLIP_TEXT_MAX, 'a');
  clipboard_.set_text(max_text);
  EXPECT_EQ(settle(), std::vector{text_msg(max_text)});
  clipboard_.set_text(max_text + "b");
  EXPECT_TRUE(settle().empty());

  clipboard_.set_image(image_of(2048, 2048));  // exactly 16 MiB
  EXPECT_EQ(settle(), sent(ClipMsg::ImageOffer{kGen1, 16'777'216}));
  clipboard_.set_image(image_of(2049, 2048));
  EXPECT_TRUE(settle().empty());
  stop();
  ::unsetenv("QUONVEL_CLIP_DEBUG");
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  std::ifstream in(temp.path() / "quonvel" / "quonvel_clip_debug.txt");
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  EXPECT_NE(text.find("[viewer] POLL → SEND Text \"…\" (len=1048576)\n"), std::string::npos);
  EXPECT_NE(text.find("[viewer] POLL → Text \"…\" len 초과 skip\n"), std::string::npos);
  EXPECT_NE(text.find("POLL → IMAGE send gen=2147483649 w=2048 h=2048 len=16777216 sig="),
            std::string::npos);
  EXPECT_EQ(text.find("w=2049"), std::string::npos) << "a larger image is not even logged";
  EXPECT_EQ(text.find("aaaa"), std::string::npos) << "clipboard text never reaches the log";
}

TEST_F(ClipSyncTest, RemoteImageOffersAreRequestedOnlyForNewerGenerations) {
  start();
  struct Case {
    std::uint32_t gen, len;
    bool requested;
  } cases[] = {
      {0, 8, false},           // 0 is never requested
      {7, 8, true},            //
      {7, 8, false},           // equal to the last one requested
      {6, 8, false},           // older
      {9, 16'777'217, false},  // too large
      {9, 16'777'216, true},   //
  };
  for (const auto& c : cases) {
    peer({ClipMsg::ImageOffer{c.gen, c.len}});
    const auto out = settle();
    if (c.requested) {
      EXPECT_EQ(out, sent(ClipMsg::ImageRequest{c.gen})) << c.gen;
    } else {
      EXPECT_TRUE(out.empty()) << c.gen << " " << c.len;
    }
    EXPECT_TRUE(cells_.remote_owns_clipboard) << "an offer always marks remote content";
  }
}

// A 2×1 image is one chunk of 8 bytes; ImageEnd follows its acknowledgement. A request for an
// older offer than the latest is ignored, and an unacknowledged chunk is resent after 50 ticks
// of 8 ms.
TEST_F(ClipSyncTest, OutgoingImageOfferRequestChunksAndEnd) {
  start();
  clipboard_.set_image(image_of(3, 3));
  EXPECT_EQ(settle(), sent(ClipMsg::ImageOffer{kGen1, 36}));
  const platform::ClipImage small = image_of(2, 1, 9);
  clipboard_.set_image(small);
  EXPECT_EQ(settle(), sent(ClipMsg::ImageOffer{kGen1 + 1, 8}));

  peer({ClipMsg::ImageRequest{kGen1}});
  EXPECT_TRUE(settle().empty()) << "a request for an older offer is stale";

  peer({ClipMsg::ImageRequest{kGen1 + 1}});
  const std::vector<ClipMsg> begin = {{ClipMsg::ImageBegin{kGen1 + 1, 2, 1, 8}},
                                      {ClipMsg::ImageChunk{kGen1 + 1, 0, small.rgba}}};
  EXPECT_EQ(settle(), begin);
  clock_.advance(49 * CLIP_TICK);
  EXPECT_TRUE(settle().empty());
  clock_.advance(CLIP_TICK);
  EXPECT_EQ(settle(), sent(ClipMsg::ImageChunk{kGen1 + 1, 0, small.rgba}));

  peer({ClipMsg::ImageAck{kGen1 + 1, 0}});
  EXPECT_EQ(settle(), sent(ClipMsg::ImageEnd{kGen1 + 1}));
  clock_.advance(100 * CLIP_TICK);
  EXPECT_TRUE(settle().empty());
}

// A multi-chunk image with a window of 128: the window refills as acknowledgements come in.
TEST_F(ClipSyncTest, OutgoingImageKeepsAtMost128ChunksInFlight) {
  start();
  const platform::ClipImage big = image_of(256, 200);  // 204,800 bytes = 200 chunks
  clipboard_.set_image(big);
  ASSERT_EQ(settle().size(), 1u);
  peer({ClipMsg::ImageRequest{kGen1}});
  auto out = settle();
  ASSERT_EQ(out.size(), 1u + 128u);
  for (std::uint32_t i = 0; i < 10; ++i) peer({ClipMsg::ImageAck{kGen1, i}});
  out = settle();
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(std::get<ClipMsg::ImageChunk>(out.front().body).index, 128u);
  // Acknowledge whatever arrives until the end comes; every chunk goes out exactly once.
  std::set<std::uint32_t> seen;
  for (std::uint32_t i = 0; i < 138; ++i) seen.insert(i);
  for (std::uint32_t i = 10; i < 138; ++i) peer({ClipMsg::ImageAck{kGen1, i}});
  for (int round = 0; round < 50; ++round) {
    out = settle();
    ASSERT_FALSE(out.empty());
    if (std::holds_alternative<ClipMsg::ImageEnd>(out.back().body)) break;
    for (const auto& m : out) {
      const auto& c = std::get<ClipMsg::ImageChunk>(m.body);
      EXPECT_TRUE(seen.insert(c.index).second) << c.index;
      peer({ClipMsg::ImageAck{kGen1, c.index}});
    }
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(out.back(), ClipMsg{ClipMsg::ImageEnd{kGen1}});
}

TEST_F(ClipSyncTest, IncomingChunksOutOfOrderAreAcknowledgedEachAndAssembled) {
  start();
  const platform::ClipImage img = image_of(25, 30);  // 3,000 bytes: chunks of 1024, 1024, 952
  auto chunk = [&](std::uint32_t i) {
    const std::size_t off = i * 1024u;
    const std::size_t end = std::min<std::size_t>(off + 1024, img.rgba.size());
    return ClipMsg{
        ClipMsg::ImageChunk{5, i,
                            protocol::Bytes(img.rgba.begin() + static_cast<std::ptrdiff_t>(off),
                                            img.rgba.begin() + static_cast<std::ptrdiff_t>(end))}};
  };
  peer({ClipMsg::ImageChunk{5, 0, {1, 2, 3}}});  // before any offer: dropped, no ack
  peer({ClipMsg::ImageOffer{5, 3000}});
  EXPECT_EQ(settle(), sent(ClipMsg::ImageRequest{5}));
  peer({ClipMsg::ImageBegin{5, 25, 30, 3000}});
  peer(chunk(2));
  peer(chunk(0));
  peer(chunk(0));                          // duplicate: acknowledged again, ignored
  peer({ClipMsg::ImageChunk{5, 3, {1}}});  // beyond the image: not acknowledged
  const std::uint64_t seq_before = clipboard_.sequence_number();
  peer(chunk(1));
  const std::vector<ClipMsg> acks = {{ClipMsg::ImageAck{5, 2}},
                                     {ClipMsg::ImageAck{5, 0}},
                                     {ClipMsg::ImageAck{5, 0}},
                                     {ClipMsg::ImageAck{5, 1}}};
  EXPECT_EQ(settle(), acks);
  EXPECT_EQ(clipboard_.get_image(), img);
  EXPECT_EQ(clipboard_.sequence_number(), seq_before + 1);
  // The end after completion changes nothing; the image is not offered back.
  peer({ClipMsg::ImageEnd{5}});
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(clipboard_.sequence_number(), seq_before + 1);
}

// An ImageBegin whose size disagrees with its pixel count is ignored, so its chunks are not
// even acknowledged and nothing reaches the clipboard.
TEST_F(ClipSyncTest, MismatchedImageBeginIsIgnored) {
  start();
  struct Case {
    std::uint32_t width, height, len;
  } cases[] = {{2, 1, 9}, {2, 1, 4}, {0, 0, 0}, {65536, 65536, 0}, {2, 1, 8}};
  std::uint32_t gen = 10;
  for (const auto& c : cases) {
    peer({ClipMsg::ImageOffer{gen, c.len}});
    peer({ClipMsg::ImageBegin{gen, c.width, c.height, c.len}});
    peer({ClipMsg::ImageChunk{gen, 0, protocol::Bytes(8, 7)}});
    const auto out = settle();
    const bool good = c.len == 8;
    ASSERT_EQ(out.size(), good ? 2u : 1u) << c.width << "x" << c.height << " " << c.len;
    EXPECT_EQ(clipboard_.get_image().has_value(), good);
    ++gen;
  }
}

TEST_F(ClipSyncTest, ReceivedContentIsWrittenButNotEchoed) {
  clipboard_.set_text("same");
  start();
  cells_.files_on_offer = true;
  const std::uint64_t seq = clipboard_.sequence_number();
  peer(text_msg("same"));  // equal to the start text: clipboard untouched
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(clipboard_.sequence_number(), seq);
  EXPECT_TRUE(cells_.remote_owns_clipboard);
  EXPECT_FALSE(cells_.files_on_offer);

  peer(text_msg("원격에서 온 글"));
  EXPECT_TRUE(settle().empty()) << "our own write is absorbed";
  EXPECT_EQ(clipboard_.get_text(), "원격에서 온 글");
  EXPECT_EQ(clipboard_.sequence_number(), seq + 1);
}

TEST_F(ClipSyncTest, SharingOffStillWritesReceivedContentAndSendsLocalChangesLater) {
  sharing_ = false;
  start();
  peer(text_msg("from remote"));
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(clipboard_.get_text(), "from remote");

  clipboard_.set_text("copied elsewhere");
  EXPECT_TRUE(settle().empty());
  cells_.paste_to_target_request = true;
  settle();
  EXPECT_EQ(cells_.remote_paste_count.exchange(0), 0u) << "no remote paste while sharing is off";

  sharing_ = true;
  EXPECT_EQ(settle(), std::vector{text_msg("copied elsewhere")});
  cells_.paste_to_target_request = true;
  settle();
  EXPECT_EQ(cells_.remote_paste_count.exchange(0), 1u);
}

TEST_F(ClipSyncTest, ACopyDuringATransferIsOfferedAfterIt) {
  start();
  clipboard_.set_image(image_of(2, 1));
  EXPECT_EQ(settle().size(), 1u);
  peer({ClipMsg::ImageRequest{kGen1}});
  EXPECT_EQ(settle().size(), 2u);  // begin and the one chunk
  clipboard_.set_text("during");
  EXPECT_TRUE(settle().empty());
  peer({ClipMsg::ImageAck{kGen1, 0}});
  const std::vector<ClipMsg> after = {{ClipMsg::ImageEnd{kGen1}}, text_msg("during")};
  EXPECT_EQ(settle(), after);
}

TEST_F(ClipSyncTest, StartResetsTheRequestCellsAndKeepsTheOthers) {
  cells_.remote_owns_clipboard = true;
  cells_.files_on_offer = true;
  cells_.remote_paste_count = 3;
  cells_.cancel_gen = 42;
  cells_.remote_paste_abort_count = 2;
  cells_.notice = "kept";
  set_clip_status(cells_, {10, 5, 1, 7, true, true});
  start();
  EXPECT_TRUE(settle().empty());
  EXPECT_FALSE(cells_.remote_owns_clipboard);
  EXPECT_FALSE(cells_.files_on_offer);
  EXPECT_EQ(cells_.remote_paste_count, 0u);
  EXPECT_EQ(cells_.cancel_gen, 0u);
  EXPECT_EQ(cells_.remote_paste_abort_count, 2u);
  EXPECT_EQ(cells_.notice, "kept");
  EXPECT_EQ(cells_.status, (clipfiles::ClipTransferStatus{10, 5, 1, 7, true, true}));
  reset_clip_status(cells_);
  EXPECT_EQ(cells_.status, clipfiles::ClipTransferStatus{});
}

TEST(ClipSync, FingerprintCoversTheSizeAndEveryByte) {
  const protocol::Bytes px(8, 0);
  const std::uint64_t fp = fingerprint_image(2, 1, px);
  EXPECT_NE(fp, fingerprint_image(1, 2, px));
  protocol::Bytes other = px;
  other[7] = 1;
  EXPECT_NE(fp, fingerprint_image(2, 1, other));
  // FNV-1a 64 of sixteen bytes 02 00.. 01 00.. and eight zeros, worked out by hand-free means:
  std::uint64_t h = 0xCBF29CE484222325ull;
  const std::uint8_t all[24] = {2, 0, 0, 0, 0, 0, 0, 0, 1};
  for (std::uint8_t b : all) h = (h ^ b) * 0x100000001B3ull;
  EXPECT_EQ(fp, h);
}

// ---- File sets ----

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
  // Waits for the paste-to-remote answer or abort counter to reach `n`.
  bool wait_for(const std::atomic<std::uint32_t>& counter, std::uint32_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (counter.load() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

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

  enum class Answer { Ready, Timeout, Cancel };
  for (Answer answer : {Answer::Ready, Answer::Timeout, Answer::Cancel}) {
    SCOPED_TRACE(static_cast<int>(answer));
    const std::uint32_t pastes = cells_.remote_paste_count;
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
    if (answer == Answer::Cancel) {
      peer({ClipMsg::FilesCancel{gen}});
      settle();
      EXPECT_LT(relay_quota_.used.load(), used_before + 40'000) << "the unsent part goes back";
      EXPECT_GT(relay_quota_.used.load(), used_before);
      clock_.advance(2s);
      settle();
      EXPECT_EQ(cells_.remote_paste_count.load(), pastes) << "held after a cancel";
      continue;
    }
    peer({ClipMsg::FilesAck{gen, chunks.back().index}});
    EXPECT_EQ(settle(), sent(ClipMsg::FilesEnd{gen}));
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

// A FilesBegin nobody asked for writes nothing; an archive that cannot be written cancels the
// receive, tells the operator and gives back the unused reservation.
TEST_F(ClipFilesIncomingTest, UnaskedPushesAndArchiveWriteFailures) {
  relayed_ = true;
  start();
  offer();
  peer({ClipMsg::FilesBegin{kRemoteGen, bundle_len_}});
  send_chunks(0, chunks_.size());
  EXPECT_TRUE(settle().empty());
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
  EXPECT_EQ(cells_.local_paste_count.load(), 0u);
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
}

}  // namespace
}  // namespace quonvel::clip_sync
