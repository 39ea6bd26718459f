// Feeds arbitrary datagrams to a control block configured as the session's and cuts whatever it
// delivers into messages, as the driver does with a peer's traffic.
// Input: records of [u8 time step][u16 little-endian length][bytes].

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "transport/kcp.h"
#include "transport/kcp_driver.h"
#include "transport/kcp_framing.h"

using namespace quonvel::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  std::size_t sent_bytes = 0;
  Kcp kcp(KcpSettings{}.conv, [&](std::span<const std::uint8_t> d) {
    if (d.size() > KcpSettings{}.mtu) std::abort();
    sent_bytes += d.size();
  });
  KcpSettings{}.apply_to(kcp);
  std::uint32_t now = 0;
  kcp.update(now);
  FrameReader reader;
  static std::vector<std::uint8_t> buf(KCP_MESSAGE_MAX);

  while (in.size() >= 3) {
    now += in[0];
    std::size_t len = in[1] | (in[2] << 8);
    in = in.subspan(3);
    len = std::min(len, in.size());
    (void)kcp.input(in.first(len));
    in = in.subspan(len);
    kcp.set_clock(now);
    kcp.flush();
    kcp.update(now);
    while (auto n = kcp.recv(buf)) reader.append(std::span(buf.data(), *n));
    while (auto m = reader.next()) {
      if (m->empty() || m->size() > KCP_MESSAGE_MAX) std::abort();
    }
    if (reader.buffered() > KCP_MESSAGE_MAX + KCP_FRAME_HEADER + buf.size()) std::abort();
  }
  return 0;
}
