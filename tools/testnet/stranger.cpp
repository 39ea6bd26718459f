/*
 * Runs two kinds of stranger sockets. A punch stranger sends acknowledgement markers to the
 * viewer's candidates and answers each datagram it hears with a probe. A relay stranger replays a
 * fixed list of forged relay-framed KCP datagrams from two sockets. Each object binds its sockets
 * in a static start, and its constructor launches a thread running run, which loops until the
 * destructor sets stop_ and joins. Punch requests are armed per device id in a mutex-guarded set,
 * and each armed id is consumed by one take. forged_relay_datagrams builds the list once, before
 * StrangerRelay's thread starts.
 */
#include "testnet/stranger.h"

#include <array>
#include <charconv>
#include <mutex>
#include <set>

#include "testnet/log.h"
#include "transport/kcp.h"
#include "transport/punch.h"

namespace quonvel::testnet {

using namespace std::chrono_literals;
using transport::Endpoint;
using transport::UdpSocket;

namespace {

// The round interval for both strangers: how often the punch stranger sends its markers, and how
// long the relay stranger sleeps between rounds.
constexpr auto kStrangerEvery = 20ms;
// Exclusive upper bound of the sequence numbers the forged-frame sweep covers; stepping by 128
// from 0 gives 512 pushes.
constexpr std::uint32_t kForgedSweep = 65536;

// Serializes request_stranger_punch and take_stranger_punch, so arming and taking the same id
// never interleave.
std::mutex stranger_punch_mutex;
std::set<std::string> stranger_punch_armed;  // guarded by stranger_punch_mutex

// Lays out the relay id bytes, then the KCP header encoded in place, then payload_bytes filler
// bytes. The header's len field is set by the caller independently of payload_bytes, which is how
// a segment can claim more bytes than it carries.
std::vector<std::uint8_t> forged_with_id(const transport::RelayHeader& id,
                                         const transport::KcpSegmentHeader& header,
                                         std::size_t payload_bytes) {
  std::vector<std::uint8_t> d(id.id.begin(), id.id.end());
  // Grows the buffer before encoding, so encode_kcp_header writes into storage the vector already
  // owns, right after the id.
  d.resize(d.size() + transport::KCP_OVERHEAD);
  transport::encode_kcp_header(header, d.data() + id.id.size());
  d.resize(d.size() + payload_bytes, 0x5A);
  return d;
}

}  // namespace

transport::IpAddress stranger_host() { return boost::asio::ip::make_address("127.0.0.2"); }

void request_stranger_punch(const std::string& device_id) {
  std::lock_guard lock(stranger_punch_mutex);
  stranger_punch_armed.insert(device_id);
}

// erase returns how many entries it removed, so only the first take after arming is true. Arming
// an id twice before a take still yields one take, because the set keeps one copy.
bool take_stranger_punch(const std::string& device_id) {
  std::lock_guard lock(stranger_punch_mutex);
  return stranger_punch_armed.erase(device_id) != 0;
}

// Trailing carriage returns and spaces are trimmed first, so a CRLF line such as "stranger-punch
// PC-0009\r" arms "PC-0009". Everything after the prefix, inner spaces included, is taken as the
// id.
bool handle_stranger_command(std::string_view line) {
  constexpr std::string_view kCommand = "stranger-punch ";
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (!line.starts_with(kCommand) || line.size() == kCommand.size()) return false;
  const std::string id(line.substr(kCommand.size()));
  request_stranger_punch(id);
  log("command: stranger-punch {}", id);
  return true;
}

// Port 0 lets the system pick a free port on stranger_host(); a bind failure is returned as the
// error and no thread is started.
std::expected<std::unique_ptr<StrangerPunch>, std::error_code> StrangerPunch::start(
    std::vector<Endpoint> targets) {
  auto socket = UdpSocket::bind(Endpoint(stranger_host(), 0));
  if (!socket) return std::unexpected(socket.error());
  return std::unique_ptr<StrangerPunch>(new StrangerPunch(std::move(*socket), std::move(targets)));
}

// If the local endpoint cannot be read, addr_ falls back to a default Endpoint rather than failing
// construction.
StrangerPunch::StrangerPunch(UdpSocket socket, std::vector<Endpoint> targets)
    : socket_(std::move(socket)),
      addr_(socket_.local_endpoint().value_or(Endpoint())),
      targets_(std::move(targets)),
      thread_([this] { run(); }) {}

// run checks stop_ once per loop, and its receive waits at most until the next 20 ms deadline, so
// the join returns within about one round.
StrangerPunch::~StrangerPunch() {
  stop_ = true;
  thread_.join();
}

void StrangerPunch::run() {
  std::array<std::uint8_t, 2048> buf{};
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    // Markers go out only once the deadline has passed. The next deadline is counted from now, not
    // from the old deadline, so a late wakeup does not trigger a burst of catch-up rounds.
    if (now >= next) {
      for (const Endpoint& target : targets_) {
        if (socket_.send_to(transport::kAckMarker, target)) ++sent_;
      }
      next = now + kStrangerEvery;
    }
    // The receive waits only until the next send deadline, so one loop both keeps the send cadence
    // and answers incoming datagrams at once. Receive errors and timeouts (an empty result) skip
    // to the next pass.
    auto got = socket_.recv_from(buf, next - now);
    if (!got || !*got) continue;
    // Whatever the viewer sends (its ACKs while it settles on us, its probes while it checks
    // the way back) gets the probe that ends such a check.
    ++heard_;
    (void)socket_.send_to(transport::kProbeMarker, (*got)->from);
  }
}

// The text after the prefix must be decimal digits up to the end. The parse rejects an empty
// number, trailing characters ("3s"), zero, values that overflow uint32 and values above
// kMaxStrangerRelay. For example "3000" gives 3000 ms and "60001" gives nothing.
std::optional<std::chrono::milliseconds> parse_stranger_relay(std::string_view text) {
  if (!text.starts_with(kStrangerRelayCommand)) return std::nullopt;
  const std::string_view number = text.substr(kStrangerRelayCommand.size());
  std::uint32_t ms = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ms);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || ms == 0 ||
      std::chrono::milliseconds(ms) > kMaxStrangerRelay) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(ms);
}

std::vector<std::vector<std::uint8_t>> forged_relay_datagrams(const transport::RelayHeader& id,
                                                              std::uint32_t conv) {
  // Far beyond anything a session sends, yet ahead of it in KCP's wrapping order.
  constexpr std::uint32_t kFarUna = 0x4000'0000;
  using transport::KcpCommand;
  // These three fixed forgeries occupy indexes 0 to 2, which StrangerRelay sends in every round.
  // The first two carry kFarUna. The third claims a length of 1200 while carrying only 16 filler
  // bytes.
  std::vector<std::vector<std::uint8_t>> out{
      forged_with_id(id, {conv, KcpCommand::Push, 0, 256, 0, 0, kFarUna, 16}, 16),
      forged_with_id(id, {conv, KcpCommand::WindowTell, 0, 256, 0, 0, kFarUna, 0}, 0),
      forged_with_id(id, {conv, KcpCommand::Push, 0, 256, 0, 1, 0, 1200}, 16),
  };
  // Pushes whose bytes start a frame of an impossible length, at every 128th sequence number
  // up to 65536: whatever the viewer's next expected one is, one of them falls in its receive
  // window (256), and taken it would break the stream's framing once the stream reaches it.
  for (std::uint32_t sn = 0; sn < kForgedSweep; sn += 128) {
    // The header claims 4 bytes but forged_with_id adds none, so the next line appends exactly
    // those 4 bytes and the carried length matches the claim.
    auto d = forged_with_id(id, {conv, KcpCommand::Push, 0, 256, 0, sn, 0, 4}, 0);
    d.insert(d.end(), {0xFF, 0xFF, 0xFF, 0x7F});
    out.push_back(std::move(d));
  }
  return out;
}

std::expected<std::unique_ptr<StrangerRelay>, std::error_code> StrangerRelay::start(
    const transport::RelayHeader& id, std::uint32_t conv, const Endpoint& viewer,
    const transport::IpAddress& relay_host, std::chrono::milliseconds length) {
  std::vector<UdpSocket> sockets;
  // The relay_host socket is bound first, so describe() lists it first. If either bind fails, the
  // error is returned and any socket already bound is released with the vector.
  for (const auto& host : {relay_host, stranger_host()}) {
    auto socket = UdpSocket::bind(Endpoint(host, 0));
    if (!socket) return std::unexpected(socket.error());
    sockets.push_back(std::move(*socket));
  }
  return std::unique_ptr<StrangerRelay>(
      new StrangerRelay(std::move(sockets), forged_relay_datagrams(id, conv), viewer, length));
}

StrangerRelay::StrangerRelay(std::vector<UdpSocket> sockets,
                             std::vector<std::vector<std::uint8_t>> forged, const Endpoint& viewer,
                             std::chrono::milliseconds length)
    : sockets_(std::move(sockets)),
      forged_(std::move(forged)),
      viewer_(viewer),
      length_(length),
      thread_([this] { run(); }) {}

StrangerRelay::~StrangerRelay() {
  stop_ = true;
  thread_.join();
}

std::string StrangerRelay::describe() const {
  std::string out;
  for (const UdpSocket& s : sockets_) {
    if (!out.empty()) out += " and ";
    out += transport::format_endpoint(s.local_endpoint().value_or(Endpoint()));
  }
  return out;
}

// Runs rounds until stop_ is set or length_ has elapsed, then raises done_ for callers polling
// done().
void StrangerRelay::run() {
  std::array<std::uint8_t, 2048> buf{};
  const auto end = std::chrono::steady_clock::now() + length_;
  // The first three each round; the sweep's pushes a tenth at a time, so that one sweep takes
  // 200 ms and the viewer is not flooded.
  constexpr std::size_t kEachRound = 3;
  const std::size_t sweep = forged_.size() - kEachRound;
  // With 512 sweep pushes, chunk is (512 + 9) / 10 = 52, so ten rounds (about 200 ms at 20 ms
  // each) cover the whole sweep. The last chunk wraps into the start.
  const std::size_t chunk = (sweep + 9) / 10;
  std::size_t next = 0;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    for (UdpSocket& s : sockets_) {
      for (std::size_t i = 0; i < kEachRound; ++i) {
        if (s.send_to(forged_[i], viewer_)) ++sent_;
      }
      for (std::size_t i = 0; i < chunk; ++i) {
        // Indexes past the three fixed forgeries, taken modulo the sweep size, so a chunk that
        // runs off the end continues at the first sweep push.
        if (s.send_to(forged_[kEachRound + (next + i) % sweep], viewer_)) ++sent_;
      }
      while (true) {
        // A zero timeout drains only what is already queued, without waiting. An error result
        // keeps draining, and an empty result ends the drain.
        auto got = s.recv_from(buf, 0ns);
        if (!got) continue;  // an ICMP report of an earlier datagram
        if (!*got) break;
        ++heard_;
      }
    }
    // Advanced once per round, after both sockets have sent the same chunk, so each socket covers
    // the same part of the sweep.
    next = (next + chunk) % sweep;
    std::this_thread::sleep_for(kStrangerEvery);
  }
  done_ = true;
}

}  // namespace quonvel::testnet
