/*
 * Plays the remote end of a session through in-process queues. Messages the peer sends are sealed
 * with the responder cipher and pushed into the viewer's incoming feed. Frames the viewer queues
 * arrive on `wire_` and are opened with that same responder cipher. The first opened byte becomes
 * the kind and the rest the payload.
 */
#include "viewer/pipeline/testing/session_rig.h"

#include <gtest/gtest.h>

#include "session_crypto/session_cipher.h"

namespace quonvel::viewer::pipeline::testing {

// The outbound queue sends into `wire_` and starts its own counter at zero.
SessionRig::SessionRig()
    : ciphers_(session_crypto::testing::make_session_pair()),
      incoming_(transport::make_incoming_queue()),
      wire_(base::make_channel<protocol::Bytes>()),
      queue_{wire_.sender, std::make_shared<std::atomic<std::uint64_t>>(0), nullptr} {}

void SessionRig::send(std::uint8_t kind, const protocol::Bytes& payload) {
  auto sealed =
      session_crypto::seal_batch(*ciphers_.responder, protocol::wrap_app_message(kind, payload));
  // A failing ASSERT returns only from this helper, so the calling test goes on.
  ASSERT_TRUE(sealed);
  send_frame(std::move(*sealed));
}

void SessionRig::send_frame(protocol::Bytes frame) {
  ASSERT_TRUE(incoming_.feed.push(std::move(frame)));
}

namespace {

WireMessage open_wire(session_crypto::SessionCipher& cipher, const protocol::Bytes& frame) {
  auto opened = session_crypto::open_batch(cipher, frame);
  EXPECT_TRUE(opened) << "a queued frame does not open";
  // A frame that fails to open, or opens empty, gives a default message with kind 0 and an empty
  // payload. The EXPECT above has already recorded the failure.
  if (!opened || opened->empty()) return {};
  return {(*opened)[0], protocol::Bytes(opened->begin() + 1, opened->end())};
}

}  // namespace

std::vector<WireMessage> SessionRig::wire() {
  std::vector<WireMessage> out;
  // try_recv drains only what is already queued, without blocking.
  while (auto f = wire_.receiver.try_recv())
    out.push_back(open_wire(*ciphers_.responder, *f.value));
  return out;
}

std::optional<WireMessage> SessionRig::next_wire(std::chrono::milliseconds timeout) {
  auto f = wire_.receiver.recv_timeout(timeout);
  if (!f) return std::nullopt;
  return open_wire(*ciphers_.responder, *f.value);
}

// For example, video_payload(true, 3, {0xAA}) gives 11 bytes: byte 4 is 1, byte 9 is 3, byte 10 is
// 0xAA, and the rest are zero.
protocol::Bytes video_payload(bool key, std::uint8_t codec_byte, const protocol::Bytes& picture) {
  protocol::Bytes p(10, 0);
  p[4] = key ? 1 : 0;
  p[9] = codec_byte;
  p.insert(p.end(), picture.begin(), picture.end());
  return p;
}

}  // namespace quonvel::viewer::pipeline::testing
