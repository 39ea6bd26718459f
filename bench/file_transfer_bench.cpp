// The file manager's goodput over a real session path: the file client and the test agent's
// file service over two sealed KCP drivers on loopback, downloading and uploading one file,
// beside sealed 16 KiB messages pushed through the same drivers in the same run. Prints both
// ratios (the goal is at least 0.85) and how many chunks were sent more than once. Each
// repetition (--benchmark_repetitions, at most 7) downloads and uploads once between two runs of
// the sealed messages (--benchmark_filter=upload or =download runs only that one); the figures
// also go to --benchmark_out for scripts/bench-summary. The files to send are on the disk before
// the first run, so no transfer's closing sync also writes out the set-up.
//
//   file_transfer_bench [MiB]   (default 64)

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/thread.h"
#include "figures.h"
#include "file_client/file_client.h"
#include "protocol/app_message.h"
#include "session_crypto/session_cipher.h"
#include "testnet/agent_files.h"
#include "transport/kcp_driver.h"
#include "transport/session_sink.h"
#include "transport/udp.h"

namespace {

namespace fs = std::filesystem;
namespace tr = quonvel::transport;
using namespace std::chrono_literals;
using quonvel::filexfer::FileClientInput;
using quonvel::filexfer::FileCmd;
using quonvel::protocol::AppMessageKind;
using quonvel::protocol::FileMsg;
using quonvel::session_crypto::CipherState;
using quonvel::session_crypto::SessionCipher;
using Clock = std::chrono::steady_clock;

// Counts the chunks a sink sends, to tell first sends from resends.
class CountingSink final : public quonvel::protocol::AppMessageSink {
 public:
  explicit CountingSink(std::shared_ptr<quonvel::protocol::AppMessageSink> inner)
      : inner_(std::move(inner)) {}
  void send(AppMessageKind kind, quonvel::protocol::ByteView payload) override {
    if (kind == AppMessageKind::File && !payload.empty() && payload[0] == 5) ++chunks;
    inner_->send(kind, payload);
  }
  std::atomic<std::uint64_t> chunks{0};

 private:
  std::shared_ptr<quonvel::protocol::AppMessageSink> inner_;
};

// A session path's socket, with the buffers a session asks for.
tr::UdpSocket bind_loopback() {
  tr::UdpSocket s = std::move(
      tr::UdpSocket::bind(tr::Endpoint(boost::asio::ip::address_v4::loopback(), 0)).value());
  tr::tune_udp_buffers(s);
  return s;
}

struct Path {
  tr::KcpSession viewer;
  tr::KcpSession agent;
};

Path start_path() {
  CipherState i2r{{0x11, 0x22}, true};
  CipherState r2i{{0x33, 0x44}, true};
  tr::UdpSocket sa = bind_loopback();
  tr::UdpSocket sb = bind_loopback();
  auto ea = sa.local_endpoint().value();
  auto eb = sb.local_endpoint().value();
  auto start = [](tr::UdpSocket s, tr::Endpoint peer, bool initiator, CipherState a,
                  CipherState b) {
    tr::KcpConnection c;
    c.socket = std::move(s);
    c.peer_addr = peer;
    c.cipher = std::make_shared<SessionCipher>(a, b, initiator);
    return std::move(tr::start_kcp_driver(std::move(c)).value());
  };
  return Path{start(std::move(sa), eb, true, i2r, r2i), start(std::move(sb), ea, false, i2r, r2i)};
}

// Writes `data` to `path` and waits until it is on the disk.
void write_synced(const fs::path& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + path.string());
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Sealed 16 KiB messages from the agent's side to the viewer's, paced on the queued bytes as
// an upload is (held above its limit until the driver reports the queue drained to it);
// seconds for `total` bytes. The caller is the receiving thread.
double sealed_messages(Path& p, std::size_t total) {
  tr::SealingSink sink(p.agent.outbound, p.agent.cipher);
  const std::vector<std::uint8_t> message(16'384, 0x5A);
  const std::size_t count = total / message.size();
  auto t0 = Clock::now();
  std::thread sender([&] {
    const std::uint64_t limit = quonvel::file_client::UPLOAD_QUEUE_LIMIT;
    std::mutex mutex;
    std::condition_variable cv;
    bool drained = false;
    for (std::size_t i = 0; i < count; ++i) {
      while (p.agent.outbound.queued->load() > limit) {
        drained = false;
        p.agent.outbound.drained->arm(*p.agent.outbound.queued, limit, [&] {
          {
            std::lock_guard lock(mutex);
            drained = true;
          }
          cv.notify_one();
        });
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return drained; });
      }
      sink.send(AppMessageKind::Clip, message);
    }
  });
  std::size_t got = 0;
  while (got < count) {
    auto m = p.viewer.incoming.recv_timeout(10s);
    if (!m) break;
    if (quonvel::session_crypto::open_batch(*p.viewer.cipher, *m.value)) ++got;
  }
  sender.join();
  return got == count ? seconds_since(t0) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The size in MiB may be given; scripts/bench passes Google Benchmark's flags, which are
  // not ours and are passed over.
  std::size_t mib = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!a.empty() && a.find_first_not_of("0123456789") == std::string_view::npos) {
      mib = std::clamp<std::size_t>(std::stoul(argv[i]), 1, 4096);
    }
  }
  // This thread receives the sealed messages, standing in for the viewer's receive thread as
  // the transfers' receive loop does; the threads it starts get the default turns back.
  (void)quonvel::base::ask_for_short_turns(std::chrono::microseconds(100));
  quonvel::bench::FigureFile figures(argc, argv);
  const int repetitions = std::min(figures.repetitions(), 7);
  std::size_t total = mib << 20;
  fs::path root = fs::temp_directory_path() / fmt::format("quonvel_ftbench_{}", ::getpid());
  fs::path agent_root = root / "agent";
  fs::path local = root / "local";
  fs::create_directories(local);
  quonvel::testnet::prepare_agent_files(agent_root);
  {
    std::string data(total, '\0');
    for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<char>((i * 131) >> 7);
    write_synced(agent_root / "Users/tester/Documents/down.bin", data);
    // A file of its own for each repetition's upload, so none meets an earlier one's copy.
    for (int r = 0; r < repetitions; ++r) write_synced(local / fmt::format("up{}.bin", r), data);
  }

  Path p = start_path();

  // The viewer's side: the file client and a receive loop routing kind 5 to it.
  auto state = std::make_shared<quonvel::filexfer::FileTransferState>();
  auto viewer_sink = std::make_shared<CountingSink>(
      std::make_shared<tr::SealingSink>(p.viewer.outbound, p.viewer.cipher));
  auto ch = quonvel::base::make_channel<FileClientInput>();
  auto commands = ch.sender;
  std::atomic<bool> stop{false};
  // The sealed messages need the viewer's incoming queue to themselves.
  std::atomic<bool> routing{false};
  // The viewer's own thread entry, as the session starts it.
  std::thread client(quonvel::file_client::file_client_thread_main, std::move(ch.receiver),
                     quonvel::filexfer::FileSendContext{viewer_sink, p.viewer.outbound.queued,
                                                        p.viewer.outbound.drained,
                                                        p.viewer.outbound.pace},
                     state, std::make_shared<quonvel::protocol::RelayQuota>(false));
  std::thread receive([&, to_client = std::move(ch.sender)] {
    // Stands in for the viewer's receive thread, which takes short turns.
    (void)quonvel::base::ask_for_short_turns(std::chrono::microseconds(100));
    while (!stop) {
      if (!routing) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      auto frame = p.viewer.incoming.recv_timeout(20ms);
      if (!frame) continue;
      auto opened = quonvel::session_crypto::open_batch(*p.viewer.cipher, *frame.value);
      if (!opened) continue;
      auto msg = quonvel::protocol::parse_app_message(*opened);
      if (!msg || msg->kind != AppMessageKind::File) continue;
      if (auto file = quonvel::protocol::decode_file_msg(msg->payload)) {
        to_client.send(FileClientInput{FileClientInput::Incoming{std::move(*file)}});
      }
    }
  });
  // The agent's side.
  auto agent_sink = std::make_shared<CountingSink>(
      std::make_shared<tr::SealingSink>(p.agent.outbound, p.agent.cipher));
  std::thread agent([&] {
    quonvel::testnet::AgentFileService service(
        {agent_root, quonvel::testnet::AgentPathStyle::Windows}, *agent_sink,
        std::make_shared<quonvel::protocol::RelayQuota>(false), "bench");
    service.pace_on(p.agent.outbound.queued);
    while (!stop) {
      auto frame = p.agent.incoming.recv_timeout(5ms);
      if (frame) {
        auto opened = quonvel::session_crypto::open_batch(*p.agent.cipher, *frame.value);
        auto msg = opened ? quonvel::protocol::parse_app_message(*opened) : std::nullopt;
        if (msg && msg->kind == AppMessageKind::File) {
          if (auto file = quonvel::protocol::decode_file_msg(msg->payload)) service.handle(*file);
        }
      }
      service.pump();
    }
  });

  auto run = [&](FileCmd::Body body, const std::string& done_prefix) {
    {
      // The last transfer's status must not pass for this one's end (two uploads in a row both
      // end with the same one).
      std::lock_guard lock(state->mutex);
      state->status.clear();
    }
    auto before = state->snapshot().change_counter;
    auto t0 = Clock::now();
    commands.send(FileClientInput{FileCmd{std::move(body)}});
    for (;;) {
      auto v = state->snapshot();
      if (v.change_counter > before && v.status.starts_with(done_prefix) && !v.progress_label) {
        return seconds_since(t0);
      }
      if (seconds_since(t0) > 300) return -1.0;
      std::this_thread::sleep_for(1ms);
    }
  };

  const std::uint64_t chunks = quonvel::filexfer::chunk_count(total);
  auto mbps = [&](double s) { return s > 0 ? static_cast<double>(total) / s / 1e6 : 0.0; };
  std::printf("%zu MiB on loopback through two sealed KCP drivers\n", mib);
  const bool downloads = figures.wanted("download");
  const bool uploads = figures.wanted("upload");
  bool ok = true;
  for (int r = 0; r < repetitions; ++r) {
    // Measured before and after the transfers (the mean), so a loaded machine tilts both alike.
    const double baseline_before = sealed_messages(p, total);
    routing = true;
    // A transfer left out by --benchmark_filter counts as done in no time and is not reported.
    double down = 0;
    std::uint64_t down_resent = 0;
    if (downloads) {
      const std::uint64_t down_sent = agent_sink->chunks.load();
      down = run(FileCmd::Download{"C:\\Users\\tester\\Documents\\down.bin",
                                   (local / fmt::format("down{}.bin", r)).string()},
                 "다운로드 완료: ");
      down_resent = agent_sink->chunks.load() - down_sent - chunks;
    }
    double up = 0;
    std::uint64_t up_resent = 0;
    if (uploads) {
      const std::uint64_t up_sent = viewer_sink->chunks.load();
      up = run(FileCmd::QueueUpload{{(local / fmt::format("up{}.bin", r)).string(),
                                     "C:\\Users\\tester"}},
               "완료");
      up_resent = viewer_sink->chunks.load() - up_sent - chunks;
    }
    routing = false;
    std::this_thread::sleep_for(50ms);  // the receive loop leaves the incoming queue
    const double baseline_after = sealed_messages(p, total);
    const double baseline =
        baseline_before > 0 && baseline_after > 0 ? (baseline_before + baseline_after) / 2 : -1;
    // The disk keeps one copy of the file at a time, whatever the number of repetitions.
    std::error_code gone;
    for (const fs::path& f :
         {local / fmt::format("down{}.bin", r), local / fmt::format("up{}.bin", r),
          agent_root / fmt::format("Users/tester/up{}.bin", r)}) {
      fs::remove(f, gone);
    }
    ok = ok && (!downloads || down > 0) && (!uploads || up > 0) && baseline > 0;
    std::printf("sealed 16 KiB messages: %8.1f MB/s\n", mbps(baseline));
    for (const auto& [name, wanted, seconds, resent] :
         {std::tuple{"download", downloads, down, down_resent},
          std::tuple{"upload", uploads, up, up_resent}}) {
      if (!wanted) continue;
      std::printf("%-23s %8.1f MB/s  ratio %.2f  chunks resent %llu\n",
                  fmt::format("{}:", name).c_str(), mbps(seconds), mbps(seconds) / mbps(baseline),
                  static_cast<unsigned long long>(resent));
      figures.add(name,
                  {{"ours", mbps(seconds)},
                   {"baseline", mbps(baseline)},
                   {"ratio", baseline > 0 && seconds > 0 ? mbps(seconds) / mbps(baseline) : 0},
                   {"resent", static_cast<double>(resent)}});
    }
  }

  stop = true;
  receive.join();
  agent.join();
  commands.reset();
  client.join();
  p.viewer.stop->store(true);
  p.agent.stop->store(true);
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
