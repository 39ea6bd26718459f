#include "transport/relay.h"

#include <algorithm>
#include <cstring>

#include "base/thread.h"

namespace quonvel::transport {
namespace {

using namespace std::chrono_literals;

// KCP packets are at most 1,350 bytes; anything that does not fit is dropped by the receive.
constexpr std::size_t kPumpBuffer = 2048;
constexpr auto kPumpWait = 200ms;

bool stopped(const StopFlag& stop) { return stop->load(std::memory_order_acquire); }

}  // namespace

RelayHeader relay_id_from_slice(std::span<const std::uint8_t> bytes) {
  RelayHeader header;
  std::copy_n(bytes.begin(), std::min(bytes.size(), kRelayHeaderSize), header.id.begin());
  return header;
}

RelayHeader relay_id_from_slice(std::string_view bytes) {
  return relay_id_from_slice(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> build_relay_hs_datagram(const RelayHeader& prefix,
                                                  std::span<const std::uint8_t> message) {
  std::vector<std::uint8_t> out;
  out.reserve(kRelayHeaderSize + kHandshakeMarker.size() + message.size());
  out.insert(out.end(), prefix.id.begin(), prefix.id.end());
  out.insert(out.end(), kHandshakeMarker.begin(), kHandshakeMarker.end());
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

void RelayPumpTracker::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void RelayPumpTracker::finished() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) done_.notify_all();
}

bool RelayPumpTracker::wait_stopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

void relay_uplink_pump(RelayPumpContext ctx) {
  std::array<std::uint8_t, kRelayHeaderSize + kPumpBuffer> buf{};
  std::copy(ctx.id.id.begin(), ctx.id.id.end(), buf.begin());
  auto payload = std::span(buf).subspan(kRelayHeaderSize);
  while (!stopped(ctx.stop)) {
    auto got = ctx.bridge.recv_from(payload, kPumpWait);
    if (!got || !got->has_value()) continue;
    // Only the session's own local socket may use the relay through us.
    if (!same_endpoint((*got)->from, ctx.local_addr)) continue;
    (void)ctx.relay.send_to(std::span(buf.data(), kRelayHeaderSize + (*got)->size), ctx.relay_addr);
  }
}

void relay_downlink_pump(RelayPumpContext ctx) {
  std::array<std::uint8_t, kPumpBuffer> buf{};
  while (!stopped(ctx.stop)) {
    auto got = ctx.relay.recv_from(buf, kPumpWait);
    if (!got || !got->has_value()) continue;
    const std::size_t n = (*got)->size;
    // Only the relay reaches the session: anyone who learnt the identifier could otherwise feed
    // KCP segments that move the stream or break its framing.
    if (!same_endpoint((*got)->from, ctx.relay_reply)) continue;
    // The header alone is a keep-alive; a foreign header belongs to another session.
    if (n <= kRelayHeaderSize) continue;
    if (!std::equal(ctx.id.id.begin(), ctx.id.id.end(), buf.begin())) continue;
    (void)ctx.bridge.send_to(std::span(buf.data() + kRelayHeaderSize, n - kRelayHeaderSize),
                             ctx.local_addr);
  }
}

std::expected<RelayBridge, std::error_code> start_relay_bridge(
    UdpSocket relay_socket, const Endpoint& relay_addr, const RelayHeader& id, StopFlag stop,
    const std::optional<Endpoint>& relay_reply) {
  const Endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  auto bridge = UdpSocket::bind(loopback);
  if (!bridge) return std::unexpected(bridge.error());
  auto local = UdpSocket::bind(loopback);
  if (!local) return std::unexpected(local.error());
  auto bridge_addr = bridge->local_endpoint();
  if (!bridge_addr) return std::unexpected(bridge_addr.error());
  auto local_addr = local->local_endpoint();
  if (!local_addr) return std::unexpected(local_addr.error());
  tune_udp_buffers(*bridge);

  auto relay_dup = relay_socket.duplicate();
  if (!relay_dup) return std::unexpected(relay_dup.error());
  auto bridge_dup = bridge->duplicate();
  if (!bridge_dup) return std::unexpected(bridge_dup.error());

  auto tracker = std::make_shared<RelayPumpTracker>();
  const Endpoint reply = relay_reply.value_or(relay_addr);
  RelayPumpContext up{
      std::move(relay_socket), std::move(*bridge), relay_addr, reply, *local_addr, id, stop};
  RelayPumpContext down{
      std::move(*relay_dup), std::move(*bridge_dup), relay_addr, reply, *local_addr, id, stop};
  // The contexts are held by shared pointers so std::function (copyable) can carry them; each
  // pump moves its context out, and the handles close when the pump returns.
  auto spawn = [&](const char* name, void (*pump)(RelayPumpContext), RelayPumpContext ctx) {
    tracker->started();
    auto held = std::make_shared<RelayPumpContext>(std::move(ctx));
    base::spawn_detached(name, [held, pump, tracker] {
      struct Finish {
        RelayPumpTracker& t;
        ~Finish() { t.finished(); }
      } finish{*tracker};
      pump(std::move(*held));
    });
  };
  spawn("relay-up", relay_uplink_pump, std::move(up));
  spawn("relay-down", relay_downlink_pump, std::move(down));
  return RelayBridge{std::move(*local), *bridge_addr, tracker};
}

}  // namespace quonvel::transport
