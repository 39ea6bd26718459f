#pragma once
// Test helper: a finished in-memory handshake, giving both sides' ciphers.

#include <memory>
#include <utility>

#include "protocol/testing/hex.h"
#include "session_crypto/session_cipher.h"

namespace quonvel::session_crypto::testing {

struct CipherPair {
  std::shared_ptr<SessionCipher> initiator;
  std::shared_ptr<SessionCipher> responder;
};

// Runs the session handshake with a fixed pre-shared key; aborts the test binary on failure.
CipherPair make_session_pair();

using protocol::testing::from_hex;

}  // namespace quonvel::session_crypto::testing
