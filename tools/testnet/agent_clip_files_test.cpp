// The agent's file sets driven message by message, as the viewer's clipboard thread would: its
// own offer sent on request, the viewer's set taken in when asked for or pushed, unasked pushes
// ignored, and the relay budget it keeps.
#include "testnet/agent_clip_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/testing/file_bytes.h"
#include "base/testing/temp_dir.h"
#include "filexfer/clip_bundle_stream.h"
#include "testnet/agent_clipboard.h"

namespace quonvel::testnet {
namespace {

namespace fs = std::filesystem;
using protocol::ClipMsg;

constexpr std::uint64_t kMiB = 1 << 20;

using base::testing::pseudo_random_bytes;
using base::testing::read_whole_file;

class CaptureSink final : public protocol::AppMessageSink {
 public:
  void send(protocol::AppMessageKind kind, protocol::ByteView payload) override {
    if (kind != protocol::AppMessageKind::Clip) return;
    auto msg = protocol::decode_clip_msg(payload);
    ASSERT_TRUE(msg.has_value());
    sent.push_back(std::move(msg->body));
  }
  template <typename T>
  std::vector<T> take() {
    std::vector<T> out;
    for (auto& b : sent) {
      if (auto* m = std::get_if<T>(&b)) out.push_back(*m);
    }
    return out;
  }
  std::vector<ClipMsg::Body> sent;
};

// A folder "자료" with an empty file, a 40,000-byte file and a subfolder, and "top.txt".
void make_source(const fs::path& dir) {
  fs::create_directories(dir / "자료" / "안쪽");
  std::ofstream(dir / "자료" / "빈 파일.txt");
  std::ofstream(dir / "자료" / "안쪽" / "사진.bin", std::ios::binary)
      << pseudo_random_bytes(40'000, 1);
  std::ofstream(dir / "top.txt", std::ios::binary) << pseudo_random_bytes(70'000, 2);
}

void expect_same_tree(const fs::path& a, const fs::path& b) {
  std::map<std::string, std::string> ta, tb;
  for (auto* t : {&ta, &tb}) {
    const fs::path& root = t == &ta ? a : b;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      (*t)[fs::relative(e.path(), root).string()] =
          e.is_directory() ? "/" : read_whole_file(e.path());
    }
  }
  EXPECT_EQ(ta, tb);
}

// The whole bundle of `plan` as the viewer's stream produces it, chunk by chunk.
std::vector<protocol::Bytes> bundle_chunks(std::uint32_t gen, const protocol::ClipBundlePlan& plan,
                                           std::uint32_t& len) {
  auto [sender, bundle_len] = filexfer::start_clip_bundle_stream(gen, plan);
  len = static_cast<std::uint32_t>(bundle_len);
  std::vector<protocol::Bytes> chunks(sender.total_chunks);
  while (!sender.complete()) {
    for (auto& [index, data] : filexfer::fill_send_window(sender, 0)) {
      chunks[index] = std::move(data);
      filexfer::ack_chunk(sender, index);
    }
  }
  return chunks;
}

class AgentClipFilesTest : public ::testing::Test {
 protected:
  void make(bool relayed) {
    quota_ = std::make_shared<protocol::RelayQuota>(relayed);
    files_ = std::make_unique<AgentClipFiles>(sink_, agent_.path(), quota_, clipboard_,
                                              [this](std::string line) { log_.push_back(line); });
  }
  bool logged(std::string_view start) const {
    for (const auto& l : log_) {
      if (l.starts_with(start)) return true;
    }
    return false;
  }

  base::testing::TempDir agent_, viewer_;
  CaptureSink sink_;
  platform::MemoryClipboard clipboard_;
  std::shared_ptr<protocol::RelayQuota> quota_;
  std::unique_ptr<AgentClipFiles> files_;
  std::vector<std::string> log_;
};

TEST_F(AgentClipFilesTest, OffersItsFilesAndSendsTheBundleOnRequest) {
  make(false);
  make_source(agent_.path());
  for (const char* bad : {"../etc", "/etc", "없는것", ""}) {
    files_->offer(bad, 1);
    EXPECT_TRUE(sink_.sent.empty()) << bad;
  }
  files_->offer("자료 top.txt", 5);
  const auto plan =
      protocol::build_clip_bundle_plan({agent_.path() / "자료", agent_.path() / "top.txt"});
  ASSERT_TRUE(plan);
  EXPECT_EQ(sink_.take<ClipMsg::FilesOffer>(),
            (std::vector{ClipMsg::FilesOffer{5, 3, 110'000, protocol::offer_hash(*plan)}}));
  EXPECT_TRUE(clipboard_.get_file_list().has_value());

  sink_.sent.clear();
  files_->handle({ClipMsg::FilesRequest{4}});
  EXPECT_TRUE(sink_.sent.empty());
  files_->handle({ClipMsg::FilesRequest{5}});
  auto begins = sink_.take<ClipMsg::FilesBegin>();
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].len, plan->bundle_len());

  // Acknowledge what arrives until the end; the bundle extracts to the source.
  std::map<std::uint32_t, protocol::Bytes> got;
  for (int round = 0; round < 1000 && sink_.take<ClipMsg::FilesEnd>().empty(); ++round) {
    auto chunks = sink_.take<ClipMsg::FilesChunk>();
    sink_.sent.clear();
    for (auto& c : chunks) {
      got[c.index] = c.data;
      files_->handle({ClipMsg::FilesAck{c.gen, c.index}});
    }
    files_->pump();
  }
  EXPECT_TRUE(logged("files sent gen=5"));
  const fs::path archive = viewer_.path() / "bundle.qvf";
  {
    std::ofstream out(archive, std::ios::binary);
    for (auto& [i, data] : got) out.write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  EXPECT_EQ(fs::file_size(archive), plan->bundle_len());
  ASSERT_TRUE(clipfiles::extract_clip_bundle(archive, viewer_.path() / "out"));
  fs::remove(archive);
  fs::create_directories(viewer_.path() / "src");
  make_source(viewer_.path() / "src");
  expect_same_tree(viewer_.path() / "src", viewer_.path() / "out");
}

// Its send paces on the session's queue: no chunk while the queue holds more than a window,
// none resent while they may still wait in it, whatever time passes.
TEST_F(AgentClipFilesTest, ItsSendWaitsForTheSessionQueue) {
  make(false);
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(
      filexfer::CLIP_BUNDLE_WINDOW * filexfer::CLIP_FILES_CHUNK_BYTES + 1);
  files_->pace_on(queued);
  make_source(agent_.path());
  files_->offer("자료 top.txt", 5);
  files_->handle({ClipMsg::FilesRequest{5}});
  ASSERT_EQ(sink_.take<ClipMsg::FilesBegin>().size(), 1u);
  files_->pump();
  EXPECT_TRUE(sink_.take<ClipMsg::FilesChunk>().empty());

  queued->store(0);
  files_->pump();
  const auto chunks = sink_.take<ClipMsg::FilesChunk>();
  ASSERT_EQ(chunks.size(), 7u);  // the whole bundle: 110,000 bytes and its header
  sink_.sent.clear();
  queued->store(110'000);  // they still wait
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  files_->pump();
  EXPECT_TRUE(sink_.sent.empty()) << "resent while still queued";

  queued->store(0);
  for (const auto& c : chunks) files_->handle({ClipMsg::FilesAck{5, c.index}});
  files_->pump();
  EXPECT_EQ(sink_.take<ClipMsg::FilesEnd>().size(), 1u);
  EXPECT_TRUE(sink_.take<ClipMsg::FilesChunk>().empty());
}
TEST_F(AgentClipFilesTest, TakesInThePushedOrRequestedSetAndIgnoresUnaskedOnes) {
  make(false);
  make_source(viewer_.path());
  const auto plan =
      protocol::build_clip_bundle_plan({viewer_.path() / "자료", viewer_.path() / "top.txt"});
  ASSERT_TRUE(plan);
  const std::uint32_t gen = 0x8000'0003;
  std::uint32_t len = 0;
  const auto chunks = bundle_chunks(gen, *plan, len);
  auto deliver = [&](std::uint32_t g) {
    files_->handle({ClipMsg::FilesBegin{g, len}});
    for (std::uint32_t i = chunks.size(); i-- > 0;) {  // out of order: last chunk first
      files_->handle({ClipMsg::FilesChunk{g, i, chunks[i]}});
    }
  };

  // No offer of that generation: nothing acknowledged, nothing written.
  deliver(gen);
  EXPECT_TRUE(sink_.sent.empty());
  EXPECT_FALSE(fs::exists(agent_.path() / agent_clip_extract_dir(gen)));

  // A push of the offered set: every chunk acknowledged, extracted, FilesReady.
  files_->handle({ClipMsg::FilesOffer{gen, 3, plan->total, protocol::offer_hash(*plan)}});
  deliver(gen);
  EXPECT_EQ(sink_.take<ClipMsg::FilesAck>().size(), chunks.size());
  EXPECT_EQ(sink_.take<ClipMsg::FilesReady>(), (std::vector{ClipMsg::FilesReady{gen}}));
  const fs::path out = agent_.path() / agent_clip_extract_dir(gen);
  expect_same_tree(viewer_.path(), out);
  EXPECT_EQ(clipboard_.get_file_list(), (platform::PathList{out / "자료", out / "top.txt"}));
  EXPECT_FALSE(fs::exists(agent_.path() / "clipboard" / fmt::format(".incoming-{}.qvf", gen)));

  // "!clip paste" asks for a newer offer; the viewer's FilesCancel mid-way removes the archive.
  sink_.sent.clear();
  files_->handle({ClipMsg::FilesOffer{gen + 1, 3, plan->total, 77}});
  files_->paste();
  EXPECT_EQ(sink_.take<ClipMsg::FilesRequest>(), (std::vector{ClipMsg::FilesRequest{gen + 1}}));
  files_->handle({ClipMsg::FilesBegin{gen + 1, len}});
  files_->handle({ClipMsg::FilesChunk{gen + 1, 0, chunks[0]}});
  EXPECT_TRUE(files_->busy());
  files_->handle({ClipMsg::FilesCancel{gen + 1}});
  EXPECT_FALSE(files_->busy());
  EXPECT_FALSE(fs::exists(agent_.path() / "clipboard" / fmt::format(".incoming-{}.qvf", gen + 1)));
  EXPECT_TRUE(logged(fmt::format("files cancelled gen={} (by the viewer)", gen + 1)));
}

// The switches a test uses to play a slow, unwilling or hanging agent: a FilesRequest answered
// only after the delay (none before it, a cancel withdrawing it), a pushed set refused with
// FilesCancel while a set the agent asked for is still taken, and a pushed set left unanswered.
// All go through the chat commands.
TEST_F(AgentClipFilesTest, TheTestSwitchesDelayTheBeginAndRefusePushedSets) {
  base::testing::TempDir served;
  make_source(served.path());
  AgentClipboard clipboard(sink_, "PC-T",
                           [this](std::string_view line) { log_.emplace_back(line); });
  clipboard.serve_files(served.path(), std::make_shared<protocol::RelayQuota>(false));
  for (const char* bad : {"!clip files-begin-delay x", "!clip files-begin-delay 60001",
                          "!clip files-begin-delay -1"}) {
    EXPECT_TRUE(clipboard.command(bad));
    EXPECT_TRUE(logged("agent PC-T: clip files-begin-delay refused")) << bad;
    log_.clear();
  }
  ASSERT_TRUE(clipboard.command("!clip files-begin-delay 300"));
  ASSERT_TRUE(clipboard.command("!clip files top.txt"));
  const auto offers = sink_.take<ClipMsg::FilesOffer>();
  ASSERT_EQ(offers.size(), 1u);
  const std::uint32_t gen = offers[0].gen;
  sink_.sent.clear();

  // Withdrawn by the viewer before it is due: never answered.
  const auto asked = std::chrono::steady_clock::now();
  clipboard.handle({ClipMsg::FilesRequest{gen}});
  EXPECT_TRUE(clipboard.busy());
  clipboard.handle({ClipMsg::FilesCancel{gen}});
  EXPECT_FALSE(clipboard.busy());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  clipboard.pump();
  EXPECT_TRUE(sink_.take<ClipMsg::FilesBegin>().empty());

  // Asked again: the FilesBegin comes once the delay has passed, not before.
  const auto again = std::chrono::steady_clock::now();
  clipboard.handle({ClipMsg::FilesRequest{gen}});
  EXPECT_TRUE(sink_.take<ClipMsg::FilesBegin>().empty());
  std::vector<ClipMsg::FilesBegin> begins;
  while (begins.empty() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(30)) {
    clipboard.pump();
    begins = sink_.take<ClipMsg::FilesBegin>();
    if (begins.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(300));
  EXPECT_TRUE(logged(fmt::format("agent PC-T: clip files request gen={} answered in 300 ms", gen)));
  clipboard.command("!clip cancel");

  // Pushed sets refused: FilesCancel, nothing taken in. A set it asked for is still taken.
  make_source(viewer_.path());
  const auto plan =
      protocol::build_clip_bundle_plan({viewer_.path() / "자료", viewer_.path() / "top.txt"});
  ASSERT_TRUE(plan);
  std::uint32_t len = 0;
  const std::uint32_t pushed = 0x8000'0005;
  const auto chunks = bundle_chunks(pushed, *plan, len);
  ASSERT_TRUE(clipboard.command("!clip refuse-push on"));
  sink_.sent.clear();
  clipboard.handle({ClipMsg::FilesOffer{pushed, 3, plan->total, protocol::offer_hash(*plan)}});
  clipboard.handle({ClipMsg::FilesBegin{pushed, len}});
  EXPECT_EQ(sink_.take<ClipMsg::FilesCancel>(), (std::vector{ClipMsg::FilesCancel{pushed}}));
  EXPECT_FALSE(clipboard.busy());
  EXPECT_TRUE(logged(fmt::format("agent PC-T: clip files refused gen={}", pushed)));
  ASSERT_TRUE(clipboard.command("!clip paste"));
  ASSERT_EQ(sink_.take<ClipMsg::FilesRequest>(), (std::vector{ClipMsg::FilesRequest{pushed}}));
  sink_.sent.clear();
  clipboard.handle({ClipMsg::FilesBegin{pushed, len}});
  for (std::uint32_t i = 0; i < chunks.size(); ++i) {
    clipboard.handle({ClipMsg::FilesChunk{pushed, i, chunks[i]}});
  }
  EXPECT_EQ(sink_.take<ClipMsg::FilesReady>(), (std::vector{ClipMsg::FilesReady{pushed}}));
  EXPECT_TRUE(sink_.take<ClipMsg::FilesCancel>().empty());

  // Pushed sets left unanswered (a hanging agent): no acknowledgement, no FilesReady, no
  // FilesCancel, nothing taken in.
  ASSERT_TRUE(clipboard.command("!clip refuse-push off"));
  ASSERT_TRUE(clipboard.command("!clip ignore-push on"));
  sink_.sent.clear();
  clipboard.handle({ClipMsg::FilesOffer{pushed + 1, 3, plan->total, protocol::offer_hash(*plan)}});
  clipboard.handle({ClipMsg::FilesBegin{pushed + 1, len}});
  for (std::uint32_t i = 0; i < chunks.size(); ++i) {
    clipboard.handle({ClipMsg::FilesChunk{pushed + 1, i, chunks[i]}});
  }
  clipboard.pump();
  EXPECT_TRUE(sink_.sent.empty());
  EXPECT_FALSE(clipboard.busy());
  EXPECT_TRUE(logged(fmt::format("agent PC-T: clip files push ignored gen={}", pushed + 1)));

  // Off again: a push is taken.
  ASSERT_TRUE(clipboard.command("!clip ignore-push off"));
  sink_.sent.clear();
  clipboard.handle({ClipMsg::FilesOffer{pushed + 2, 3, plan->total, protocol::offer_hash(*plan)}});
  clipboard.handle({ClipMsg::FilesBegin{pushed + 2, len}});
  EXPECT_TRUE(clipboard.busy());
  EXPECT_TRUE(sink_.take<ClipMsg::FilesCancel>().empty());

  // Slow acknowledgement: the set is taken as it comes, but its chunks are acknowledged one at
  // a time, at least the interval apart, each once (a resent chunk too), and FilesReady follows
  // the last acknowledgement, not the last chunk.
  for (const char* bad : {"!clip slow-ack x", "!clip slow-ack 60001", "!clip slow-ack -1"}) {
    log_.clear();
    EXPECT_TRUE(clipboard.command(bad));
    EXPECT_TRUE(logged("agent PC-T: clip slow-ack refused")) << bad;
  }
  ASSERT_TRUE(clipboard.command("!clip slow-ack 200"));
  ASSERT_GE(chunks.size(), 3u);
  sink_.sent.clear();
  for (std::uint32_t i = 0; i < chunks.size(); ++i) {
    clipboard.handle({ClipMsg::FilesChunk{pushed + 2, i, chunks[i]}});
  }
  clipboard.handle({ClipMsg::FilesChunk{pushed + 2, 1, chunks[1]}});  // a resend
  EXPECT_EQ(sink_.take<ClipMsg::FilesAck>().size(), 1u) << "one at once, the rest later";
  EXPECT_TRUE(sink_.take<ClipMsg::FilesReady>().empty());
  sink_.sent.clear();
  // Each acknowledgement is known to have gone out between the start and the end of the pump
  // that sent it; the agent spaces them by its own clock, read inside the pump.
  struct Seen {
    std::chrono::steady_clock::time_point pump_start, pump_end;
  };
  std::vector<Seen> acked_at;
  std::vector<std::uint32_t> acked{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    const auto pump_start = std::chrono::steady_clock::now();
    clipboard.pump();
    const auto pump_end = std::chrono::steady_clock::now();
    for (const auto& body : std::exchange(sink_.sent, {})) {
      if (auto* ack = std::get_if<ClipMsg::FilesAck>(&body)) {
        EXPECT_FALSE(ready) << "an acknowledgement after FilesReady";
        acked.push_back(ack->index);
        acked_at.push_back({pump_start, pump_end});
      }
      if (auto* r = std::get_if<ClipMsg::FilesReady>(&body)) ready = r->gen == pushed + 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(ready);
  std::vector<std::uint32_t> want(chunks.size());
  for (std::uint32_t i = 0; i < want.size(); ++i) want[i] = i;
  EXPECT_EQ(acked, want);
  // The most the gap can have been: from the start of the pump that sent the one before to the
  // end of the pump that sent this one (comparing the moments the test saw them was short by
  // the first pump's remaining time now and then: 199.92 ms).
  for (std::size_t i = 1; i < acked_at.size(); ++i) {
    EXPECT_GE(acked_at[i].pump_end - acked_at[i - 1].pump_start, std::chrono::milliseconds(200))
        << i;
  }
  ASSERT_TRUE(clipboard.command("!clip slow-ack 0"));
  EXPECT_TRUE(logged("agent PC-T: clip slow-ack 0 ms"));
}

TEST_F(AgentClipFilesTest, OnTheRelayItKeepsItsOwnBudget) {
  make(true);
  quota_->used = 150 * kMiB;
  { std::ofstream(agent_.path() / "big.bin"); }
  fs::resize_file(agent_.path() / "big.bin", 60 * kMiB);
  files_->offer("big.bin", 1);
  ASSERT_EQ(sink_.take<ClipMsg::FilesOffer>().size(), 1u);
  sink_.sent.clear();

  // Its own offer requested: refused with FilesCancel.
  files_->handle({ClipMsg::FilesRequest{1}});
  EXPECT_EQ(sink_.take<ClipMsg::FilesCancel>(), (std::vector{ClipMsg::FilesCancel{1}}));
  EXPECT_TRUE(sink_.take<ClipMsg::FilesBegin>().empty());
  // The viewer's 60 MiB set: a push is refused, a paste asks for nothing.
  sink_.sent.clear();
  files_->handle({ClipMsg::FilesOffer{0x8000'0001, 1, 60 * kMiB, 9}});
  files_->handle({ClipMsg::FilesBegin{0x8000'0001, 60 * kMiB + 30}});
  EXPECT_EQ(sink_.take<ClipMsg::FilesCancel>(), (std::vector{ClipMsg::FilesCancel{0x8000'0001}}));
  files_->paste();
  EXPECT_TRUE(sink_.take<ClipMsg::FilesRequest>().empty());
  EXPECT_TRUE(logged("files refused gen=2147483649 over the relay budget: "));
  EXPECT_EQ(quota_->used.load(), 150 * kMiB);

  // A 50 MiB set fits: requested and its reservation held; the viewer's cancel before any
  // byte arrived gives it back.
  files_->handle({ClipMsg::FilesOffer{0x8000'0002, 1, 50 * kMiB, 10}});
  files_->paste();
  EXPECT_EQ(sink_.take<ClipMsg::FilesRequest>(), (std::vector{ClipMsg::FilesRequest{0x8000'0002}}));
  EXPECT_EQ(quota_->used.load(), 200 * kMiB);
  files_->handle({ClipMsg::FilesCancel{0x8000'0002}});
  EXPECT_EQ(quota_->used.load(), 150 * kMiB);
}

}  // namespace
}  // namespace quonvel::testnet
