// Clipboard images end to end, on a private X server (Xvfb):
//  - BM_AgentImageToXClipboard: the largest image the clipboard exchange allows (2048x2048,
//    exactly 16 MiB of pixels) from the test agent's clipboard onto the X clipboard: offer,
//    request, 1 KiB chunks with acknowledgements, the PNG written and the selection owned. Two
//    KCP drivers on loopback carry sealed messages between the agent and the viewer's clipboard
//    thread, as in a session.
//  - BM_SealedMessages16K: the same 16 MiB as sealed 16 KiB messages over the same drivers,
//    what the path carries without the clipboard's chunking; the ratio is printed at the end.
//  - BM_X11WritePng4K, BM_X11ReadPng4K: the X11 clipboard alone with a 3840x2160 image: our
//    write (PNG encoding and taking the selection), and a read of another owner's image (INCR
//    transfer and PNG decoding).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "base/channel.h"
#include "base/clock.h"
#include "clip_sync/clip_sync.h"
#include "platform/testing/xvfb.h"
#include "platform/x11_clipboard.h"
#include "protocol/app_message.h"
#include "protocol/clip_msg.h"
#include "session_crypto/session_cipher.h"
#include "testnet/agent_clipboard.h"
#include "transport/kcp_driver.h"
#include "transport/session_sink.h"
#include "transport/udp.h"

namespace {

using namespace std::chrono_literals;
using quonvel::protocol::ClipMsg;
namespace base = quonvel::base;
namespace platform = quonvel::platform;
namespace protocol = quonvel::protocol;
namespace sc = quonvel::session_crypto;
namespace tr = quonvel::transport;

const sc::CipherState kI2R{{0x21, 0x43, 0x65}, true};
const sc::CipherState kR2I{{0x87, 0xA9, 0xCB}, true};
constexpr std::uint32_t kSide = 2048;  // 2048 * 2048 * 4 = 16 MiB, the largest allowed
constexpr std::size_t kBytes = std::size_t{kSide} * kSide * 4;

platform::testing::Xvfb& xvfb() {
  static platform::testing::Xvfb server(640, 480);
  return server;
}

tr::UdpSocket bind_loopback() {
  auto s = tr::UdpSocket::bind(tr::Endpoint(boost::asio::ip::address_v4::loopback(), 0));
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

// Two KCP drivers on loopback with their session ciphers: `agent` responds, `viewer` initiates.
struct Link {
  tr::KcpSession agent, viewer;
  Link() {
    tr::UdpSocket sa = bind_loopback();
    tr::UdpSocket sv = bind_loopback();
    const tr::Endpoint ea = sa.local_endpoint().value();
    const tr::Endpoint ev = sv.local_endpoint().value();
    auto start = [](tr::UdpSocket s, tr::Endpoint peer, bool initiator) {
      tr::KcpConnection c;
      c.socket = std::move(s);
      c.peer_addr = peer;
      c.cipher = std::make_shared<sc::SessionCipher>(kI2R, kR2I, initiator);
      return std::move(tr::start_kcp_driver(std::move(c)).value());
    };
    agent = start(std::move(sa), ev, false);
    viewer = start(std::move(sv), ea, true);
  }
  ~Link() {
    agent.stop->store(true);
    viewer.stop->store(true);
  }
};

std::optional<ClipMsg> open_clip(sc::SessionCipher& cipher, const std::vector<std::uint8_t>& f) {
  auto plain = sc::open_batch(cipher, f);
  if (!plain) return std::nullopt;
  auto msg = protocol::parse_app_message(*plain);
  if (!msg || msg->kind != protocol::AppMessageKind::Clip) return std::nullopt;
  return protocol::decode_clip_msg(msg->payload);
}

// The viewer's clipboard thread and the agent, each fed by its side of the link.
struct ClipSession {
  Link link;
  std::unique_ptr<platform::X11Clipboard> x11 = platform::X11Clipboard::open();
  quonvel::clipfiles::ClipShared cells;
  std::atomic<bool> sharing{true};
  protocol::RelayQuota quota{false};
  base::Sender<std::function<void(quonvel::testnet::AgentClipboard&)>> agent_tasks;
  std::atomic<bool> stop{false};
  std::thread agent_thread, viewer_receive, viewer_clip;

  ClipSession() {
    auto tasks = base::make_channel<std::function<void(quonvel::testnet::AgentClipboard&)>>();
    agent_tasks = std::move(tasks.sender);
    agent_thread = std::thread([this, rx = std::move(tasks.receiver)]() mutable {
      tr::SealingSink sink(link.agent.outbound, link.agent.cipher);
      quonvel::testnet::AgentClipboard agent(sink, "bench", [](std::string_view) {});
      while (!stop) {
        while (auto task = rx.try_recv()) (*task.value)(agent);
        auto frame = link.agent.incoming.recv_timeout(agent.busy() ? 1ms : 5ms);
        if (frame) {
          if (auto msg = open_clip(*link.agent.cipher, *frame.value)) agent.handle(*msg);
        }
        agent.pump();
      }
    });
    auto clip_channel = base::make_channel<ClipMsg>();
    viewer_receive = std::thread([this, to_clip = std::move(clip_channel.sender)] {
      while (!stop) {
        auto frame = link.viewer.incoming.recv_timeout(5ms);
        if (!frame) continue;
        if (auto msg = open_clip(*link.viewer.cipher, *frame.value)) to_clip.send(std::move(*msg));
      }
    });
    viewer_clip = std::thread([this, rx = std::move(clip_channel.receiver)]() mutable {
      tr::SealingSink sink(link.viewer.outbound, link.viewer.cipher);
      quonvel::clip_sync::run_clipboard_sync(rx, sink, sharing, cells, quota, *x11,
                                             base::system_clock());
    });
  }
  ~ClipSession() {
    stop = true;
    agent_thread.join();
    viewer_receive.join();  // drops the clipboard thread's last sender
    viewer_clip.join();
  }
};

void BM_AgentImageToXClipboard(benchmark::State& state) {
  if (!xvfb().ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  ClipSession session;
  if (!session.x11) {
    state.SkipWithError("no X clipboard");
    return;
  }
  for (auto _ : state) {
    const std::uint64_t before = session.x11->sequence_number();
    session.agent_tasks.send(
        [](quonvel::testnet::AgentClipboard& a) { a.command("!clip image 2048x2048"); });
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (session.x11->sequence_number() == before) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("the image did not arrive");
        return;
      }
      std::this_thread::sleep_for(200us);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_AgentImageToXClipboard)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealedMessages16K(benchmark::State& state) {
  Link link;
  constexpr std::size_t kMessage = 16 * 1024;
  const protocol::Bytes payload(kMessage, 0x5A);
  for (auto _ : state) {
    std::thread sender([&] {
      tr::SealingSink sink(link.agent.outbound, link.agent.cipher);
      for (std::size_t i = 0; i < kBytes / kMessage; ++i) {
        while (link.agent.outbound.queued->load() > 4 * 1024 * 1024) {
          std::this_thread::sleep_for(100us);
        }
        sink.send(protocol::AppMessageKind::File, payload);
      }
    });
    std::size_t got = 0;
    while (got < kBytes) {
      auto frame = link.viewer.incoming.recv_timeout(5s);
      if (!frame) {
        state.SkipWithError("stalled");
        break;
      }
      auto plain = sc::open_batch(*link.viewer.cipher, *frame.value);
      if (plain) got += plain->size() - 1;
    }
    sender.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_SealedMessages16K)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

platform::ClipImage image_4k() { return quonvel::testnet::agent_clip_pattern(3840, 2160); }

void BM_X11WritePng4K(benchmark::State& state) {
  if (!xvfb().ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto clip = platform::X11Clipboard::open();
  const platform::ClipImage image = image_4k();
  for (auto _ : state) {
    if (!clip->set_image(image)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_X11WritePng4K)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_X11ReadPng4K(benchmark::State& state) {
  if (!xvfb().ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto owner = platform::X11Clipboard::open();
  auto reader = platform::X11Clipboard::open();
  const platform::ClipImage image = image_4k();
  owner->set_image(image);
  for (auto _ : state) {
    auto got = reader->get_image();
    if (!got || got->rgba.size() != image.rgba.size()) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_X11ReadPng4K)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints, after the run, how much longer the clipboard's image exchange takes than the same
// bytes as plain sealed messages.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) time_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    auto clip = find("BM_AgentImageToXClipboard");
    auto raw = find("BM_SealedMessages16K");
    if (!clip || !raw || *raw <= 0) return;
    std::printf(
        "\n16 MiB image onto the X clipboard / same bytes as sealed 16 KiB messages: %.1f\n",
        *clip / *raw);
  }

 private:
  std::optional<double> find(const std::string& prefix) const {
    for (const auto& [name, t] : time_) {
      if (name.rfind(prefix, 0) == 0) return t;
    }
    return std::nullopt;
  }
  std::map<std::string, double> time_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
