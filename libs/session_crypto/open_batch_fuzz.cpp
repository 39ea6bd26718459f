// Feeds arbitrary bytes to batch opening (which must never read out of bounds or crash), and
// checks that the same bytes sealed as a message open back to themselves.
#include <cstdint>
#include <cstdlib>

#include "session_crypto/noise.h"

namespace {

using namespace quonvel::session_crypto;

struct Pair {
  std::shared_ptr<SessionCipher> initiator;
  std::shared_ptr<SessionCipher> responder;
};

Pair make_pair() {
  quonvel::protocol::Bytes psk(32, 0x5A);
  auto init = noise_initiator(psk);
  auto resp = noise_responder(psk);
  if (!init || !resp) std::abort();
  auto m1 = noise_write_handshake(*init);
  if (!m1 || !noise_read_handshake(*resp, *m1)) std::abort();
  auto m2 = noise_write_handshake(*resp);
  if (!m2 || !noise_read_handshake(*init, *m2)) std::abort();
  return {*noise_into_transport(*init), *noise_into_transport(*resp)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Pair pair = make_pair();
  quonvel::protocol::ByteView input(data, size);

  auto opened = open_batch(*pair.responder, input);
  // Only well-formed records that authenticate open; random bytes essentially never do, so an
  // opened batch of random bytes is most likely a count of 0.
  if (opened && opened->size() > size) std::abort();

  auto sealed = seal_batch(*pair.initiator, input);
  if (!sealed) std::abort();
  auto back = open_batch(*pair.responder, *sealed);
  if (!back || *back != quonvel::protocol::Bytes(input.begin(), input.end())) std::abort();
  return 0;
}
