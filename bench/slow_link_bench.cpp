// The operator's input on a slow link while bulk data runs: a 64 MiB download, upload or
// clipboard file push between the viewer's own threads (file client, clipboard thread) and the
// test agent, over two sealed KCP drivers whose datagrams cross the test service's shaped link
// (a token bucket at 1, 4 or 32 Mbit/s each way, a queue of 500 ms of the rate that drops
// beyond it, 10 ms each way). An input event goes out every 50 ms through the input thread's
// own sending step; the agent notes when each arrives.
//
// For each transfer and rate, on a fresh path: 3 s of input alone (the baseline: the same event
// with no transfer), then the transfer with the input beside it for 12 s, then the transfer is
// cancelled and the path dropped. 64 MiB takes 9 minutes at 1 Mbit/s; 12 s covers the start
// and several seconds of the steady state, in which a standing queue shows. Figures: the input
// events' delay (p50, p95, worst) during the transfer and without it, and the transfer's
// goodput from its 3rd second to its 12th (the bytes of its chunks the receiving side took) as
// a share of the shaped rate. Each repetition runs every measurement once (at most 2, about
// 2.5 minutes each); --benchmark_filter=download (upload, clip_push, 1mbit …) picks some.
//
// A paste of 200 small files (6300 bytes each, 1.26 MB) pushed to the remote side at 1 and
// 4 Mbit/s that runs to its end: the input events sent after the push ended (the keys an
// operator types once the paste went) against the same events on the idle link before it, and
// the link's own limit for one event (its delay each way and the event's time on the wire).
// The real-viewer test of this paste keeps only a bound wide enough for a loaded machine.
//
// Cross-check against the kernel's shaper, as root, for one rate:
//   ip netns add qv-shaped
//   ip netns exec qv-shaped sh -c 'ip link set lo up &&
//     tc qdisc add dev lo root tbf rate 1mbit burst 16kb latency 500ms &&
//     slow_link_bench --kernel-shaped --benchmark_filter=1mbit'
// (one queue for both directions there, as the loopback device has only one).

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/clock.h"
#include "clip_sync/clip_sync.h"
#include "clipfiles/clip_shared.h"
#include "figures.h"
#include "file_client/file_client.h"
#include "paired.h"
#include "platform/clipboard_backend.h"
#include "protocol/app_message.h"
#include "protocol/clip_msg.h"
#include "protocol/file_msg.h"
#include "protocol/input_msg.h"
#include "protocol/relay_quota.h"
#include "session_crypto/session_cipher.h"
#include "testnet/agent_clipboard.h"
#include "testnet/agent_files.h"
#include "testnet/shaped_link.h"
#include "transport/kcp_driver.h"
#include "transport/session_sink.h"
#include "transport/udp.h"
#include "viewer/pipeline/senders.h"

namespace {

namespace fs = std::filesystem;
namespace tr = quonvel::transport;
namespace protocol = quonvel::protocol;
namespace sc = quonvel::session_crypto;
namespace base = quonvel::base;
using namespace std::chrono_literals;
using protocol::AppMessageKind;
using quonvel::filexfer::FileClientInput;
using quonvel::filexfer::FileCmd;
using Clock = std::chrono::steady_clock;

constexpr auto kIdle = 3s;
constexpr auto kWindow = 12s;
constexpr auto kGoodputFrom = 3s;
constexpr auto kInputEvery = 50ms;
constexpr std::uint64_t kQueueMs = 500;
constexpr std::uint64_t kDelayMs = 10;
constexpr std::size_t kFileBytes = std::size_t{64} << 20;

const sc::CipherState kI2R{{0x51, 0x62}, true};
const sc::CipherState kR2I{{0x73, 0x84}, true};

tr::UdpSocket bind_loopback() {
  tr::UdpSocket s = std::move(
      tr::UdpSocket::bind(tr::Endpoint(boost::asio::ip::address_v4::loopback(), 0)).value());
  tr::tune_udp_buffers(s);
  return s;
}

// Opens a received frame and hands its application message to `use`.
template <typename Use>
void open_message(sc::SessionCipher& cipher, const std::vector<std::uint8_t>& frame, Use&& use) {
  auto plain = sc::open_batch(cipher, frame);
  if (!plain) return;
  if (auto msg = protocol::parse_app_message(*plain)) use(*msg);
}

// When each input event went and arrived, by its number.
class InputLog {
 public:
  void sent(std::uint32_t n, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (sent_.size() <= n) sent_.resize(n + 1), arrived_.resize(n + 1);
    sent_[n] = at;
  }
  void arrived(std::uint32_t n, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (arrived_.size() <= n) sent_.resize(n + 1), arrived_.resize(n + 1);
    arrived_[n] = at;
  }
  // The delays in ms of the events from `first` on; nothing while one has not arrived.
  std::optional<std::vector<double>> delays_from(std::uint32_t first) {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (std::uint32_t n = first; n < sent_.size(); ++n) {
      if (!arrived_[n]) return std::nullopt;
      out.push_back(std::chrono::duration<double, std::milli>(*arrived_[n] - sent_[n]).count());
    }
    return out;
  }
  std::uint32_t count() {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(sent_.size());
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> sent_;
  std::vector<std::optional<Clock::time_point>> arrived_;
};

// One session path through a shaped link: the viewer's file client and clipboard thread on one
// side, the test agent's file service and clipboard on the other, and the input events between.
struct Rig {
  // `kbit` 0: no link of ours, the drivers talk straight over loopback (shaped by the kernel).
  Rig(std::uint64_t kbit, const fs::path& agent_root) {
    tr::UdpSocket sv = bind_loopback();
    tr::UdpSocket sa = bind_loopback();
    const tr::Endpoint ev = sv.local_endpoint().value();
    const tr::Endpoint ea = sa.local_endpoint().value();
    // End A faces the viewer, end B the agent.
    if (kbit > 0) {
      link = std::move(quonvel::testnet::ShapedLink::start(
                           quonvel::testnet::LinkShape::of(kbit, kQueueMs, kDelayMs),
                           {boost::asio::ip::address_v4::loopback(), 0, ev, ea})
                           .value());
    }
    auto start = [](tr::UdpSocket s, tr::Endpoint peer, bool initiator) {
      tr::KcpConnection c;
      c.socket = std::move(s);
      c.peer_addr = peer;
      c.cipher = std::make_shared<sc::SessionCipher>(kI2R, kR2I, initiator);
      return std::move(tr::start_kcp_driver(std::move(c)).value());
    };
    viewer = start(std::move(sv), link ? link->a_addr() : ea, true);
    agent = start(std::move(sa), link ? link->b_addr() : ev, false);

    // The viewer's side, each thread as the session starts it.
    auto file_channel = base::make_channel<FileClientInput>();
    file_commands = file_channel.sender;
    file_client =
        std::thread(quonvel::file_client::file_client_thread_main, std::move(file_channel.receiver),
                    quonvel::filexfer::FileSendContext{
                        std::make_shared<tr::SealingSink>(viewer.outbound, viewer.cipher),
                        viewer.outbound.queued, viewer.outbound.drained, viewer.outbound.pace},
                    files, std::make_shared<protocol::RelayQuota>(false));
    auto clip_channel = base::make_channel<protocol::ClipMsg>();
    clip_thread = std::thread([this, rx = std::move(clip_channel.receiver)]() mutable {
      tr::SealingSink sink(viewer.outbound, viewer.cipher);
      quonvel::clip_sync::run_clipboard_sync(rx, sink, sharing, cells, quota, clipboard,
                                             base::system_clock(), viewer.outbound.queued,
                                             viewer.outbound.pace);
    });
    viewer_receive = std::thread([this, to_files = std::move(file_channel.sender),
                                  to_clip = std::move(clip_channel.sender)] {
      while (!stop) {
        auto frame = viewer.incoming.recv_timeout(5ms);
        if (!frame) continue;
        open_message(*viewer.cipher, *frame.value, [&](const protocol::AppMessageView& msg) {
          if (msg.kind == AppMessageKind::File) {
            viewer_took += msg.payload.size();
            if (auto file = protocol::decode_file_msg(msg.payload)) {
              to_files.send(FileClientInput{FileClientInput::Incoming{std::move(*file)}});
            }
          } else if (msg.kind == AppMessageKind::Clip) {
            viewer_took += msg.payload.size();
            if (auto clip = protocol::decode_clip_msg(msg.payload)) {
              to_clip.send(std::move(*clip));
            }
          }
        });
      }
    });

    // The agent's side.
    agent_thread = std::thread([this, agent_root] {
      tr::SealingSink sink(agent.outbound, agent.cipher);
      quonvel::testnet::AgentFileService service(
          {agent_root, quonvel::testnet::AgentPathStyle::Windows}, sink,
          std::make_shared<protocol::RelayQuota>(false), "bench");
      service.pace_on(agent.outbound.queued);
      service.pace_on_link(agent.outbound.pace);
      quonvel::testnet::AgentClipboard clip(sink, "bench", [](std::string_view) {});
      clip.serve_files(agent_root, std::make_shared<protocol::RelayQuota>(false));
      clip.pace_on(agent.outbound.queued);
      while (!stop) {
        auto frame = agent.incoming.recv_timeout(1ms);
        if (frame) {
          const auto at = Clock::now();
          open_message(*agent.cipher, *frame.value, [&](const protocol::AppMessageView& msg) {
            if (msg.kind == AppMessageKind::Input) {
              auto input = protocol::decode_input_msg(msg.payload);
              if (auto* e = input ? std::get_if<protocol::InputEvent>(&*input) : nullptr) {
                inputs.arrived(static_cast<std::uint32_t>(e->lines()), at);
              }
            } else if (msg.kind == AppMessageKind::File) {
              agent_took += msg.payload.size();
              if (auto file = protocol::decode_file_msg(msg.payload)) service.handle(*file);
            } else if (msg.kind == AppMessageKind::Clip) {
              agent_took += msg.payload.size();
              if (auto m = protocol::decode_clip_msg(msg.payload)) clip.handle(*m);
            }
          });
        }
        service.pump();
        clip.pump();
      }
    });
  }

  ~Rig() {
    stop = true;
    agent_thread.join();
    viewer_receive.join();  // drops the clipboard thread's and one of the file client's senders
    file_commands.reset();
    file_client.join();
    clip_thread.join();
    viewer.stop->store(true);
    agent.stop->store(true);
  }

  // Sends input event number `n` as the input thread sends one.
  void send_input(std::uint32_t n) {
    inputs.sent(n, Clock::now());
    (void)quonvel::viewer::pipeline::send_app_message(
        *viewer.cipher, viewer.outbound, static_cast<std::uint8_t>(AppMessageKind::Input),
        protocol::encode_input_event(protocol::InputEvent::wheel(static_cast<std::int32_t>(n))));
  }

  std::unique_ptr<quonvel::testnet::ShapedLink> link;
  tr::KcpSession viewer, agent;
  InputLog inputs;
  // The bytes of transfer messages (file and clipboard) each side has taken in.
  std::atomic<std::uint64_t> viewer_took{0}, agent_took{0};

  std::shared_ptr<quonvel::filexfer::FileTransferState> files =
      std::make_shared<quonvel::filexfer::FileTransferState>();
  base::Sender<FileClientInput> file_commands;
  quonvel::clipfiles::ClipShared cells;
  quonvel::platform::MemoryClipboard clipboard;
  protocol::RelayQuota quota{false};
  std::atomic<bool> sharing{true};
  std::atomic<bool> stop{false};
  std::thread file_client, clip_thread, viewer_receive, agent_thread;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// A transfer the bench runs: how to start it, how to cancel it, and which side counts its bytes.
struct Transfer {
  const char* name;
  std::function<bool(Rig&)> start;
  std::function<void(Rig&)> cancel;
  bool viewer_receives;
};

// Sends input events every kInputEvery until `until`, numbering on from the log's count;
// `tick` runs after each.
void type_until(Rig& rig, Clock::time_point until, const std::function<void()>& tick = {}) {
  for (auto next = Clock::now(); next < until; next += kInputEvery) {
    std::this_thread::sleep_until(next);
    rig.send_input(rig.inputs.count());
    if (tick) tick();
  }
}

// One measurement on a fresh path; nothing when a step failed (said on standard error).
std::optional<std::map<std::string, double>> measure(const Transfer& t, std::uint64_t kbit,
                                                     bool kernel_shaped,
                                                     const fs::path& agent_root) {
  Rig rig(kernel_shaped ? 0 : kbit, agent_root);
  type_until(rig, Clock::now() + kIdle);
  const std::uint32_t idle_count = rig.inputs.count();
  if (!t.start(rig)) {
    std::fprintf(stderr, "slow_link_bench: %s did not start\n", t.name);
    return std::nullopt;
  }
  const auto t0 = Clock::now();
  std::atomic<std::uint64_t>& took = t.viewer_receives ? rig.viewer_took : rig.agent_took;
  std::optional<std::uint64_t> took_from;
  type_until(rig, t0 + kWindow, [&] {
    if (!took_from && Clock::now() >= t0 + kGoodputFrom) took_from = took.load();
  });
  const std::uint64_t took_to = took.load();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0 - kGoodputFrom).count();
  t.cancel(rig);
  // Every event sent must arrive; the transfer's backlog drains first.
  std::optional<std::vector<double>> during;
  const auto give_up = Clock::now() + 180s;
  while (!(during = rig.inputs.delays_from(idle_count)) && Clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  auto idle = rig.inputs.delays_from(0);
  if (!during || !idle) {
    std::fprintf(stderr, "slow_link_bench: input events of %s never arrived\n", t.name);
    return std::nullopt;
  }
  idle->resize(idle_count);
  const double rate = static_cast<double>(kbit);
  const double goodput =
      took_from ? static_cast<double>(took_to - *took_from) * 8 / seconds / 1e3 : 0.0;
  return std::map<std::string, double>{
      {"ours", goodput},
      {"baseline", rate},
      {"ratio", goodput / rate},
      {"p50_ms", percentile(*during, 0.5)},
      {"p95_ms", percentile(*during, 0.95)},
      {"max_ms", percentile(*during, 1.0)},
      {"idle_p50_ms", percentile(*idle, 0.5)},
      {"idle_p95_ms", percentile(*idle, 0.95)},
      {"link_drops",
       rig.link ? static_cast<double>(rig.link->toward_a().dropped + rig.link->toward_b().dropped)
                : 0.0},
  };
}

void write_file(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 7);
  for (std::size_t done = 0; done < size; done += block.size()) {
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  ::fsync(fd);
  ::close(fd);
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

constexpr int kPasteFiles = 200;
constexpr std::size_t kPasteFileBytes = 6300;
constexpr auto kAfterPaste = 3s;

// The paste of kPasteFiles files in `folder`, run to its end with input events beside it.
std::optional<std::map<std::string, double>> measure_paste(std::uint64_t kbit, bool kernel_shaped,
                                                           const fs::path& agent_root,
                                                           const fs::path& folder) {
  Rig rig(kernel_shaped ? 0 : kbit, agent_root);
  type_until(rig, Clock::now() + kIdle);
  const std::uint32_t idle_count = rig.inputs.count();
  quonvel::platform::PathList files;
  for (int i = 0; i < kPasteFiles; ++i) files.push_back(folder / fmt::format("f{:03}.bin", i));
  if (!wait_for([&] { return rig.cells.thread_watching(); }, 10s)) return std::nullopt;
  rig.clipboard.set_file_list(files);
  rig.cells.wake_thread();
  if (!wait_for([&] { return rig.cells.files_on_offer.load(); }, 10s)) return std::nullopt;
  const auto t0 = Clock::now();
  rig.cells.paste_to_target_request = true;
  rig.cells.wake_thread();
  // Typing goes on while the push runs; the paste may go once the remote side has the files.
  std::optional<Clock::time_point> pasted;
  for (auto next = Clock::now(); !pasted && next < t0 + 180s; next += kInputEvery) {
    std::this_thread::sleep_until(next);
    rig.send_input(rig.inputs.count());
    if (rig.cells.remote_paste_count.load() > 0) pasted = Clock::now();
  }
  if (!pasted) {
    std::fprintf(stderr, "slow_link_bench: the paste of %d files never ended\n", kPasteFiles);
    return std::nullopt;
  }
  const std::uint32_t after_count = rig.inputs.count();
  type_until(rig, *pasted + kAfterPaste);
  std::optional<std::vector<double>> all;
  const auto give_up = Clock::now() + 60s;
  while (!(all = rig.inputs.delays_from(0)) && Clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  if (!all) {
    std::fprintf(stderr, "slow_link_bench: input events after the paste never arrived\n");
    return std::nullopt;
  }
  const std::vector<double> idle(all->begin(), all->begin() + idle_count);
  const std::vector<double> after(all->begin() + after_count, all->end());
  // The link's own limit for one event: its delay, and the sealed frame's bits at the rate
  // (a wheel event's frame is well under 100 bytes).
  const double limit_ms = static_cast<double>(kDelayMs) + 100.0 * 8 / static_cast<double>(kbit);
  return std::map<std::string, double>{
      {"push_s", std::chrono::duration<double>(*pasted - t0).count()},
      {"after_p50_ms", percentile(after, 0.5)},
      {"after_p95_ms", percentile(after, 0.95)},
      {"after_max_ms", percentile(after, 1.0)},
      {"idle_p50_ms", percentile(idle, 0.5)},
      {"idle_p95_ms", percentile(idle, 0.95)},
      {"link_limit_ms", limit_ms},
      {"ours", percentile(after, 0.95)},
      {"baseline", limit_ms},
      {"ratio", percentile(after, 0.95) / limit_ms},
  };
}

}  // namespace

int main(int argc, char** argv) {
  quonvel::bench::FigureFile figures(argc, argv);
  // --kernel-shaped: the cross-check. No link of ours; the loopback device is expected to be
  // shaped to the rate of the measurements picked (tc's tbf in a network namespace of its own).
  bool kernel_shaped = false;
  for (int i = 1; i < argc; ++i) kernel_shaped |= std::string_view(argv[i]) == "--kernel-shaped";
  const int repetitions = std::min(figures.repetitions(), 2);
  const fs::path root = fs::temp_directory_path() / fmt::format("quonvel_slowlink_{}", ::getpid());
  const fs::path agent_root = root / "agent";
  const fs::path local = root / "local";
  quonvel::testnet::prepare_agent_files(agent_root);
  write_file(agent_root / "Users/tester/Documents/down.bin", kFileBytes);
  write_file(local / "up.bin", kFileBytes);
  const fs::path paste = local / "paste";
  fs::create_directories(paste);
  for (int i = 0; i < kPasteFiles; ++i) {
    std::string bytes(kPasteFileBytes, '\0');
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 7 + i) >> 2);
    std::ofstream(paste / fmt::format("f{:03}.bin", i), std::ios::binary) << bytes;
  }

  const std::vector<Transfer> transfers{
      {"download",
       [&](Rig& rig) {
         return rig.file_commands.send(FileClientInput{FileCmd{FileCmd::Download{
             "C:\\Users\\tester\\Documents\\down.bin", (local / "down.bin").string()}}});
       },
       [](Rig& rig) { rig.file_commands.send(FileClientInput{FileCmd{FileCmd::CancelAll{}}}); },
       true},
      {"upload",
       [&](Rig& rig) {
         return rig.file_commands.send(FileClientInput{
             FileCmd{FileCmd::QueueUpload{{(local / "up.bin").string(), "C:\\Users\\tester"}}}});
       },
       [](Rig& rig) { rig.file_commands.send(FileClientInput{FileCmd{FileCmd::CancelAll{}}}); },
       false},
      {"clip_push",
       [&](Rig& rig) {
         // Copied here once the clipboard thread watches, offered, then pasted on the remote.
         if (!wait_for([&] { return rig.cells.thread_watching(); }, 10s)) return false;
         rig.clipboard.set_file_list({local / "up.bin"});
         rig.cells.wake_thread();
         if (!wait_for([&] { return rig.cells.files_on_offer.load(); }, 10s)) return false;
         rig.cells.paste_to_target_request = true;
         rig.cells.wake_thread();
         return true;
       },
       [](Rig& rig) {
         std::uint32_t gen = 0;
         {
           std::lock_guard lock(rig.cells.status_mutex);
           gen = rig.cells.status.gen;
         }
         rig.cells.cancel_gen = gen;
         rig.cells.wake_thread();
       },
       false},
  };
  bool ok = true;
  std::printf("input every %lld ms beside 64 MiB transfers; link queue %llu ms, %llu ms each way\n",
              static_cast<long long>(kInputEvery.count()),
              static_cast<unsigned long long>(kQueueMs), static_cast<unsigned long long>(kDelayMs));
  for (int r = 0; r < repetitions; ++r) {
    for (std::uint64_t mbit : {1, 4, 32}) {
      for (const Transfer& t : transfers) {
        const std::string name = fmt::format("{}/{}mbit", t.name, mbit);
        if (!figures.wanted(name)) continue;
        auto f = measure(t, mbit * 1000, kernel_shaped, agent_root);
        std::error_code gone;
        fs::remove(local / "down.bin", gone);
        fs::remove(local / "down.bin.part", gone);
        fs::remove(agent_root / "Users/tester/up.bin", gone);
        fs::remove_all(agent_root / "clipboard", gone);
        if (!f) {
          ok = false;
          continue;
        }
        std::printf(
            "%-18s input p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms  (alone %5.1f / %5.1f ms)  "
            "goodput %7.0f kbit/s = %.2f of the rate  link drops %.0f\n",
            name.c_str(), (*f)["p50_ms"], (*f)["p95_ms"], (*f)["max_ms"], (*f)["idle_p50_ms"],
            (*f)["idle_p95_ms"], (*f)["ours"], (*f)["ratio"], (*f)["link_drops"]);
        std::fflush(stdout);
        figures.add(name, std::move(*f));
      }
    }
    for (std::uint64_t mbit : {1, 4}) {
      const std::string name = fmt::format("paste_{}_files/{}mbit", kPasteFiles, mbit);
      if (!figures.wanted(name)) continue;
      auto f = measure_paste(mbit * 1000, kernel_shaped, agent_root, paste);
      std::error_code gone;
      fs::remove_all(agent_root / "clipboard", gone);
      if (!f) {
        ok = false;
        continue;
      }
      std::printf(
          "%-18s push %5.1f s; input after it p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms  "
          "(before it %5.1f / %5.1f ms; the link's limit %4.1f ms)\n",
          name.c_str(), (*f)["push_s"], (*f)["after_p50_ms"], (*f)["after_p95_ms"],
          (*f)["after_max_ms"], (*f)["idle_p50_ms"], (*f)["idle_p95_ms"], (*f)["link_limit_ms"]);
      std::fflush(stdout);
      figures.add(name, std::move(*f));
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
