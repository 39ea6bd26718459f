// The session's clipboard against quonvel-testnet's agent through the relay: the real pipeline,
// its clipboard thread on the X11 clipboard of a private Xvfb, and xclip as the operator's other
// programs. Text and images cross both ways; a copied folder is pushed by a paste into the remote
// screen and lands in the agent's folder; the agent's set is fetched by a local paste into the
// work folder and offered to local programs; a set beyond the relay budget is not offered.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/file_bytes.h"
#include "base/testing/tool_needed.h"
#include "e2e_support.h"
#include "platform/clip_formats.h"
#include "platform/testing/xclip.h"
#include "platform/testing/xvfb.h"
#include "platform/x11_clipboard.h"
#include "protocol/clip_bundle.h"
#include "testnet/agent_clipboard.h"
#include "testnet_login.h"
#include "transport/kcp_driver.h"
#include "viewer/pipeline/session_handle.h"

namespace quonvel::e2e {
namespace {

namespace fs = std::filesystem;
namespace cc = client_core;
namespace pl = viewer::pipeline;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kLogin = "demo@quonvel.test";
constexpr const char* kPassword = "demo-password";
constexpr const char* kDevice = "PC-0001";
constexpr std::size_t kMiB = 1 << 20;

using base::testing::read_whole_file;

// Every entry below `root` by relative path: "/" for a folder, else the file's bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    out[fs::relative(it->path(), root).string()] =
        it->is_directory() ? "/" : read_whole_file(it->path());
  }
  return out;
}

// The threads of this process that still carry one of the session pipeline's names.
std::string session_threads_left() {
  static const std::set<std::string> kNames = {"file-cmd-fwd",  "file-reply-fwd", "file-client",
                                               "clipboard",     "audio",          "session-recv",
                                               "input-control", "chat-sender",    "send-pump"};
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && kNames.contains(name)) found += name + " ";
  }
  ::closedir(dir);
  return found;
}

// Ends the session however the test left it, and waits for the pipeline's threads, so none of
// them outlives the X server or the service.
struct SessionEnd {
  std::optional<pl::SessionHandle>& handle;
  transport::KcpSession& kcp;
  ~SessionEnd() {
    if (handle) {
      handle->end_request->store(true);
      handle->input_tx.send(protocol::InputEvent::wake());
      std::this_thread::sleep_for(200ms);
      handle.reset();
    }
    kcp.stop->store(true);
    EXPECT_TRUE(wait_until([] { return session_threads_left().empty(); }, 10s))
        << "the session's threads did not end: " << session_threads_left();
  }
};

std::uint64_t hash_of(std::string_view s) {
  return protocol::fnv1a_update(
      protocol::FNV1A_OFFSET_BASIS,
      protocol::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

class ClipE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::testing::tool_needed("xclip")) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    root_ = make_temp_root("quonvel_clip_e2e");
    ASSERT_FALSE(root_.empty());
    agent_ = root_ / "agent";
    local_ = root_ / "local";
    fs::create_directories(agent_ / "Users/tester/Documents/원격자료");
    fs::create_directories(local_);
    // The work folder goes under the test's own cache folder.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr) saved_cache_ = cache;
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    if (process_) EXPECT_EQ(process_->terminate(30s), std::optional<int>(0));
    process_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
    ::unsetenv(cc::kCaFileEnv);
    if (saved_cache_) {
      ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }

  // Starts the service with every session on the relay, signs in and connects.
  std::optional<cc::DeviceConnection> connect() {
    process_ = std::make_unique<TestnetProcess>(
        root_ / "service",
        std::vector<std::string>{"--agent-files", agent_.string(), "--force-relay"});
    auto at = wait_until_ready(*process_);
    if (!at) return std::nullopt;
    return connect_to_testnet_device(*process_, *at, kLogin, kPassword, kDevice);
  }

  // Copies `content` with xclip under `target`, as another program would.
  void xclip_copy(const std::string& target, const std::string& content) {
    const fs::path file = root_ / fmt::format("copy{}", copies_++);
    std::ofstream(file, std::ios::binary) << content;
    ASSERT_TRUE(platform::testing::xclip_copy_file(target, file));
  }

  std::optional<std::string> take_notice(pl::SessionHandle& h) {
    std::lock_guard lock(h.clip_shared->notice_mutex);
    return std::exchange(h.clip_shared->notice, std::nullopt);
  }

  platform::testing::Xvfb xvfb_;
  fs::path root_, agent_, local_;
  std::optional<std::string> saved_cache_;
  std::unique_ptr<TestnetProcess> process_;
  int copies_ = 0;
};

TEST_F(ClipE2e, TextImagesAndFileSetsThroughTheRelay) {
  // The agent's set, in its folder before the service starts.
  const fs::path remote_set = agent_ / "Users/tester/Documents/원격자료";
  write_random(remote_set / "원격.bin", 10 * kMiB, 3);
  // The operator's set: a Korean-named folder with an empty file, 40,000 bytes and 10 MiB.
  const fs::path local_set = local_ / "보낼 폴더";
  fs::create_directories(local_set / "하위");
  std::ofstream(local_set / "빈 파일.txt");
  write_random(local_set / "하위" / "사만.bin", 40'000, 1);
  write_random(local_set / "큰 파일.bin", 10 * kMiB, 2);
  // 201 MiB, sparse: only planned, never read.
  fs::create_directories(local_ / "큰세트");
  { std::ofstream(local_ / "큰세트" / "sparse.bin"); }
  fs::resize_file(local_ / "큰세트" / "sparse.bin", 201 * kMiB);

  auto conn = connect();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->relayed) << process_->log();
  auto kcp = transport::start_kcp_driver(std::move(*conn).into_kcp_connection());
  ASSERT_TRUE(kcp.has_value());
  std::shared_ptr<platform::ClipboardBackend> x11 = platform::X11Clipboard::open();
  ASSERT_TRUE(x11);
  auto view = std::make_shared<pl::SharedViewState>(pl::new_session_view_state());
  std::optional<pl::SessionHandle> handle =
      pl::start_session_pipeline(pl::PipelineParams{.hello_name = "e2e operator",
                                                    .hello_detail = "clipboard test",
                                                    .width = 640,
                                                    .height = 360,
                                                    .fps = 30,
                                                    .relayed = true,
                                                    .clipboard = x11},
                                 kcp->outbound, std::move(kcp->incoming), kcp->cipher, view);
  SessionEnd session_end{handle, *kcp};
  pl::SessionHandle& h = *handle;
  clipfiles::ClipShared& cells = *h.clip_shared;
  h.clip_sharing_active->store(true);
  cells.wake_thread();  // as the App does: the thread sleeps until it is told
  ASSERT_TRUE(process_->wait_for("viewer says hello", 10s)) << process_->log();
  // What is on the clipboard when the thread starts is never sent: copy only once it watches.
  ASSERT_TRUE(wait_until([&] { return cells.thread_watching(); }, 20s));

  // Text, this PC to the agent and back.
  const std::string text = "원격 지원 클립보드 텍스트 ✓";
  xclip_copy("UTF8_STRING", text);
  EXPECT_TRUE(
      process_->wait_for(fmt::format("agent PC-0001: clip text received len={} hash={:016x}",
                                     text.size(), hash_of(text)),
                         20s))
      << process_->log();
  h.chat_tx.send("!clip text 에이전트가 보낸 글");
  EXPECT_TRUE(wait_until(
      [] { return platform::testing::xclip_paste("UTF8_STRING") == "에이전트가 보낸 글"; }, 20s));

  // An image each way.
  platform::ClipImage image{20, 10, std::vector<std::uint8_t>(20 * 10 * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i);
  xclip_copy("image/png", *platform::encode_png(image));
  EXPECT_TRUE(process_->wait_for(
      fmt::format(
          R"(agent PC-0001: clip image received gen=\d+ 20x10 len=800 hash={:016x} stored=true)",
          hash_of(std::string_view(reinterpret_cast<const char*>(image.rgba.data()),
                                   image.rgba.size()))),
      20s))
      << process_->log();
  h.chat_tx.send("!clip image 64x48");
  // Until the agent's image lands, xclip still reads the image it copied itself.
  const platform::ClipImage pattern = testnet::agent_clip_pattern(64, 48);
  EXPECT_TRUE(wait_until(
      [&] {
        auto png = platform::testing::xclip_paste("image/png");
        if (!png) return false;
        auto got = platform::decode_png(
            std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
        return got && *got == pattern;
      },
      20s))
      << "the agent's image did not reach the X clipboard";

  // The operator's folder copied with xclip is offered; a paste into the remote screen pushes
  // it, the agent extracts it and its FilesReady lets the held Ctrl+V go.
  xclip_copy("text/uri-list", platform::encode_uri_list({local_set}));
  const std::uint64_t pushed_total = 40'000 + 10 * kMiB;
  auto offered = process_->wait_for(
      fmt::format(R"(agent PC-0001: clip files offered gen=(\d+) count=3 total={} )", pushed_total),
      20s);
  ASSERT_TRUE(offered) << process_->log();
  EXPECT_TRUE(cells.files_on_offer);
  auto started = SteadyClock::now();
  cells.paste_to_target_request = true;
  cells.wake_thread();
  auto into = process_->wait_for(
      fmt::format(
          R"(agent PC-0001: clip files received gen={} items=1 len=\d+ hash=[0-9a-f]{{16}} into (\S+))",
          *offered),
      180s);
  ASSERT_TRUE(into) << process_->log();
  EXPECT_TRUE(wait_until([&] { return cells.remote_paste_count.load() == 1; }, 10s));
  EXPECT_EQ(cells.remote_paste_abort_count.load(), 0u);
  std::printf("[clip e2e] pushed 10 MiB through the relay in %.1f s\n",
              std::chrono::duration<double>(SteadyClock::now() - started).count());
  const auto pushed = tree_of(agent_ / *into / "보낼 폴더");
  EXPECT_EQ(pushed.size(), 4u);
  EXPECT_TRUE(pushed == tree_of(local_set)) << "the agent's extraction differs from the source";

  // The agent copies its own set. Once the offer is here (the thread says the remote side owns
  // the clipboard with files on it), one paste fetches the set into the work folder and a local
  // program reads it as text/uri-list. The held Ctrl+V goes when the set is in, or, if the set
  // starts after this side's 3 s wait (a loaded machine), at the end of the wait; the set that
  // starts late is still taken and put on the clipboard. Either way one paste is enough.
  h.chat_tx.send("!clip files Users/tester/Documents/원격자료");
  ASSERT_TRUE(process_->wait_for(
      fmt::format(R"(agent PC-0001: clip files offer gen=(\d+) count=1 total={})", 10 * kMiB), 20s))
      << process_->log();
  ASSERT_TRUE(wait_until(
      [&] { return cells.files_on_offer.load() && cells.remote_owns_clipboard.load(); }, 20s));
  const std::uint32_t pastes_before = cells.local_paste_count.load();
  started = SteadyClock::now();
  cells.paste_local_request = true;
  cells.wake_thread();
  ASSERT_TRUE(wait_until([&] { return cells.local_paste_count.load() > pastes_before; }, 180s))
      << "the paste was never let go\n"
      << process_->log();
  platform::PathList fetched;
  ASSERT_TRUE(wait_until(
      [&] {
        auto items = platform::decode_file_uris(
            platform::testing::xclip_paste("text/uri-list").value_or(""));
        if (items.size() != 1 || !items[0].string().starts_with((root_ / "cache").string())) {
          return false;
        }
        fetched = std::move(items);
        return true;
      },
      180s))
      << "the agent's set never reached the clipboard\n"
      << process_->log();
  std::printf("[clip e2e] fetched 10 MiB through the relay in %.1f s (%s)\n",
              std::chrono::duration<double>(SteadyClock::now() - started).count(),
              cells.local_paste_count.load() - pastes_before == 1 ? "the held paste took it"
                                                                  : "it came after the wait");
  // One paste, one request: the agent sent its set once.
  EXPECT_TRUE(process_->wait_for("agent PC-0001: clip files send gen=", 1ms));
  EXPECT_FALSE(process_->wait_for("agent PC-0001: clip files send gen=", 1ms, 2))
      << process_->log();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].filename(), "원격자료");
  EXPECT_TRUE(tree_of(fetched[0]) == tree_of(remote_set)) << "the fetched set differs";

  // 201 MiB copied: beyond what is left of the relay budget after both sets, not offered.
  xclip_copy("text/uri-list", platform::encode_uri_list({local_ / "큰세트"}));
  std::optional<std::string> notice;
  EXPECT_TRUE(wait_until([&] { return (notice = take_notice(h)).has_value(); }, 20s));
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("복사한 파일을 원격 PC로 보낼 수 없습니다. ")) << *notice;
  EXPECT_NE(notice->find("남은 양 180MB"), std::string::npos) << *notice;
  EXPECT_FALSE(cells.files_on_offer);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(process_->wait_for("agent PC-0001: clip files offered", 1ms, 2))
      << "a second set was offered";

  h.end_request->store(true);
  h.input_tx.send(protocol::InputEvent::wake());
  EXPECT_TRUE(process_->wait_for(R"(agent PC-0001: session \S+ ended)", 5s)) << process_->log();
}

}  // namespace
}  // namespace quonvel::e2e
