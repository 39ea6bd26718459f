/*
 * Builds a ready cipher pair by running a two-message handshake in memory with a fixed 32-byte
 * pre-shared key of 0x42 bytes. Message 1 goes from initiator to responder and message 2 comes
 * back, then both sides switch to transport ciphers.
 */
#include "session_crypto/testing/session_pair.h"

#include <cstdio>
#include <cstdlib>

#include "session_crypto/noise.h"

namespace quonvel::session_crypto::testing {

CipherPair make_session_pair() {
  protocol::Bytes psk(32, 0x42);
  auto init = noise_initiator(psk);
  auto resp = noise_responder(psk);
  // A failing step prints its name and aborts, since the helper has no test context to report to.
  auto check = [](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "session pair: %s failed\n", what);
      std::abort();
    }
  };
  check(init && resp, "create");
  auto m1 = noise_write_handshake(*init);
  check(m1.has_value(), "write 1");
  check(noise_read_handshake(*resp, *m1).has_value(), "read 1");
  auto m2 = noise_write_handshake(*resp);
  check(m2.has_value(), "write 2");
  check(noise_read_handshake(*init, *m2).has_value(), "read 2");
  auto ci = noise_into_transport(*init);
  auto cr = noise_into_transport(*resp);
  check(ci && cr, "split");
  return {*ci, *cr};
}

}  // namespace quonvel::session_crypto::testing
