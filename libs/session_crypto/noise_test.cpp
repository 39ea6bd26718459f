/*
 * Checks the handshake against public known-answer vectors for NN, NNpsk0 and NNpsk2, then checks
 * the session wrappers built on it. The known-answer test pins both ephemeral keys through
 * NoiseOptions, so every handshake message, the handshake hash and four transport records can be
 * compared byte for byte. The transport ciphertext is taken out of one-record batches made by
 * seal_batch. The other tests run the psk0 session forms end to end: message sizes, refusal of
 * early into_transport calls, fresh ephemerals, inputs that must fail, and recovery from a forged
 * reply by reading on clones.
 */
#include "session_crypto/noise.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "session_crypto/testing/session_pair.h"

namespace quonvel::session_crypto {
namespace {

using protocol::Bytes;
using testing::from_hex;

// One known-answer case, every field hex text for from_hex; messages holds the two handshake
// messages and then four transport messages, each as a payload and its expected ciphertext.
struct Vector {
  const char* protocol_name;
  const char* prologue;
  const char* psk;  // "" for the pattern without one
  const char* init_ephemeral;
  const char* resp_ephemeral;
  const char* handshake_hash;
  struct Message {
    const char* payload;
    const char* ciphertext;
  } messages[6];
};

// Public known-answer vectors for the NN family with X25519, ChaCha20-Poly1305 and BLAKE2s.
// Messages 0 and 1 are the handshake; then transport messages alternate initiator, responder.
const Vector kVectors[] = {
    {"Noise_NN_25519_ChaChaPoly_BLAKE2s",
     "4a6f686e2047616c74",
     "",
     "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a",
     "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b",
     "a621e3943a29c1d984b43727697fbec096107d0b569031ac7e0f1131de19f4f4",
     {{"4c756477696720766f6e204d69736573",
       "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c79444c756477696720766f6e204d697"
       "36573"},
      {"4d757272617920526f746862617264",
       "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f144808843ff34a6759d06e7733c83aeb5556"
       "c15bc762b664b3ba0556b1e7eaea4168bb6"},
      {"462e20412e20486179656b", "79285da88da3535f52b07b70006c85706de7ddb1fd3dddac995b7e"},
      {"4361726c204d656e676572", "ffdad3a7f0db4c39077f223659c5c1d107666405566ecdf4ab53bf"},
      {"4a65616e2d426170746973746520536179",
       "2b9801f5084b9a7e9df57382fb4af099a63cd8ff97bc3284c4c5f28994be58ae46"},
      {"457567656e2042f6686d20766f6e2042617765726b",
       "6c94a97c5de175c870fb9e8d5c50c59d20752b0695baf24e151011ee46a184a65b444e9d97"}}},
    {"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s",
     "4a6f686e2047616c74",
     "54686973206973206d7920417573747269616e20706572737065637469766521",
     "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a",
     "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b",
     "b3e9c846d264120a4211e18307da91157a21e92e69b639c50f027f101db3e1a6",
     {{"4c756477696720766f6e204d69736573",
       "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c7944fda936bec35a8adfdff198386f7"
       "d5475880897edaaf7495314c99095a2e4d66a"},
      {"4d757272617920526f746862617264",
       "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f1448088434cd2a371993ba41ea11448024fc"
       "a32766b169183c9e691a7a433279da7e729"},
      {"462e20412e20486179656b", "bc44da303ae0beb08075fc4eb4e58235c67c2d1f53a4f2fff0bca7"},
      {"4361726c204d656e676572", "416d1af83e9fa6966ce4e871156b131aa9bd7e9a1d6f8794f4872a"},
      {"4a65616e2d426170746973746520536179",
       "8a7d81b77bcc6c072f2b807da066efba6b5fab9edf71a7faceb2c8454b0cfef608"},
      {"457567656e2042f6686d20766f6e2042617765726b",
       "1e2ee010f72894824a25a867664ff298f2548a145dc4e9d27b1cad83f32fa7c54d69dc3279"}}},
    {"Noise_NNpsk2_25519_ChaChaPoly_BLAKE2s",
     "4a6f686e2047616c74",
     "54686973206973206d7920417573747269616e20706572737065637469766521",
     "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a",
     "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b",
     "84a621ae15c80eab5b340cf10fee7a5364bd2c94ada0cc06ef27ecd14797b0fa",
     {{"4c756477696720766f6e204d69736573",
       "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c79447dabf550042b63cd69e1826848d"
       "383fce196ed4a9d55205c3e555ef49aaa3239"},
      {"4d757272617920526f746862617264",
       "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f1448088437ec230bbb3c3c83e65e2678f34d"
       "59bf01abb502670bb0e53b6bc8adb0646ea"},
      {"462e20412e20486179656b", "1767dbf2433c64ad3ba968745e0b84f6b560d2dc1083058cc8fac2"},
      {"4361726c204d656e676572", "99d59bf6f0c25b4ae6d683675edfe7eba6b3fdcef797833973805f"},
      {"4a65616e2d426170746973746520536179",
       "b09f1a88b362d1f5873a843788dad3b62bb2d9e539857135c9c0e24c301de44b98"},
      {"457567656e2042f6686d20766f6e2042617765726b",
       "642a09ab5ad552d34a819c5432ff09c0c4d616e78374bfd323b59482302b130b6413a2e5d4"}}},
};

// Lets gtest name a parameter by its protocol name when it reports, instead of printing the
// struct's raw bytes.
void PrintTo(const Vector& v, std::ostream* os) { *os << v.protocol_name; }

// Copies exactly Key's size from the decoded bytes, so the hex must hold at least that many bytes;
// every key in kVectors is 64 hex digits.
Key key_from_hex(const char* hex) {
  Bytes b = from_hex(hex);
  Key k{};
  std::memcpy(k.data(), b.data(), k.size());
  return k;
}

// Options for one side of a vector: an empty psk string leaves psk unset, which the plain NN
// vector needs, and the fixed ephemeral key makes that side's messages reproducible.
NoiseOptions options_for(const Vector& v, const char* ephemeral) {
  NoiseOptions o;
  o.protocol_name = v.protocol_name;
  o.prologue = from_hex(v.prologue);
  if (*v.psk != '\0') o.psk = key_from_hex(v.psk);
  o.fixed_ephemeral = key_from_hex(ephemeral);
  return o;
}

// The ciphertext of the only record in a one-record batch.
Bytes record_ciphertext(const Bytes& batch) {
  // A one-record batch starts with the 2-byte big-endian count 0, 1, then the record's 8-byte
  // nonce and 4-byte length, so the ciphertext and tag begin at offset 2 + 8 + 4 = 14.
  EXPECT_GE(batch.size(), 14u);
  EXPECT_EQ(batch[0], 0);
  EXPECT_EQ(batch[1], 1);
  return Bytes(batch.begin() + 14, batch.end());
}

// Runs once for each entry of kVectors.
class KnownAnswer : public ::testing::TestWithParam<Vector> {};

TEST_P(KnownAnswer, HandshakeHashAndTransportMatchByteForByte) {
  const Vector& v = GetParam();
  auto init = HandshakeState::create(NoiseRole::Initiator, options_for(v, v.init_ephemeral));
  auto resp = HandshakeState::create(NoiseRole::Responder, options_for(v, v.resp_ephemeral));
  ASSERT_TRUE(init && resp);

  // The initiator writes message 0; its bytes must equal the vector's and the responder must
  // recover the payload. Message 1 then runs the other way.
  auto m0 = init->write_message(from_hex(v.messages[0].payload));
  ASSERT_TRUE(m0) << m0.error();
  EXPECT_EQ(*m0, from_hex(v.messages[0].ciphertext));
  auto p0 = resp->read_message(*m0);
  ASSERT_TRUE(p0) << p0.error();
  EXPECT_EQ(*p0, from_hex(v.messages[0].payload));

  auto m1 = resp->write_message(from_hex(v.messages[1].payload));
  ASSERT_TRUE(m1) << m1.error();
  EXPECT_EQ(*m1, from_hex(v.messages[1].ciphertext));
  auto p1 = init->read_message(*m1);
  ASSERT_TRUE(p1) << p1.error();
  EXPECT_EQ(*p1, from_hex(v.messages[1].payload));

  // Once message 1 is read, both sides must hold the same hash, and it must be the vector's.
  Bytes expected_hash = from_hex(v.handshake_hash);
  Key hi = init->handshake_hash();
  Key hr = resp->handshake_hash();
  EXPECT_EQ(Bytes(hi.begin(), hi.end()), expected_hash);
  EXPECT_EQ(Bytes(hr.begin(), hr.end()), expected_hash);

  auto ci = init->into_transport();
  auto cr = resp->into_transport();
  ASSERT_TRUE(ci && cr);
  // Fresh ciphers: each side's first record takes nonce 0, its second nonce 1.
  for (int i = 2; i < 6; ++i) {
    // Even i is sent by the initiator and odd i by the responder, so i = 2 and 4 use the
    // initiator's nonces 0 and 1, and i = 3 and 5 the responder's.
    bool from_initiator = i % 2 == 0;
    SessionCipher& sender = from_initiator ? **ci : **cr;
    SessionCipher& receiver = from_initiator ? **cr : **ci;
    Bytes payload = from_hex(v.messages[i].payload);
    auto batch = seal_batch(sender, payload);
    ASSERT_TRUE(batch) << batch.error();
    // record_ciphertext also checks that the short vector payload was sealed as exactly one
    // record.
    EXPECT_EQ(record_ciphertext(*batch), from_hex(v.messages[i].ciphertext)) << "message " << i;
    auto opened = open_batch(receiver, *batch);
    ASSERT_TRUE(opened) << "message " << i;
    EXPECT_EQ(*opened, payload);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, KnownAnswer, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<Vector>& info) {
                           std::string name = info.param.protocol_name;  // Noise_<pattern>_...
                           // Keeps the pattern between the first two underscores: for
                           // Noise_NNpsk0_25519_... the search from index 6 finds '_' at 12,
                           // giving substr(6, 6) = NNpsk0, while Noise_NN_... gives NN; gtest
                           // needs these names to be unique.
                           return name.substr(6, name.find('_', 6) - 6);
                         });

// Each session message is a 32-byte ephemeral key plus the tag over an empty payload,
// kHandshakeMessageLen bytes.
TEST(SessionHandshake, MessagesAreFortyEightBytesAndKeysMatch) {
  Bytes psk(32, 7);
  auto init = noise_initiator(psk);
  auto resp = noise_responder(psk);
  ASSERT_TRUE(init && resp);
  auto m1 = noise_write_handshake(*init);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->size(), kHandshakeMessageLen);
  ASSERT_TRUE(noise_read_handshake(*resp, *m1));
  // into_transport must fail on a side until that side has processed both messages.
  EXPECT_FALSE(noise_into_transport(*resp)) << "responder has not written message 2";
  auto m2 = noise_write_handshake(*resp);
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->size(), kHandshakeMessageLen);
  EXPECT_FALSE(noise_into_transport(*init)) << "initiator has not read message 2";
  ASSERT_TRUE(noise_read_handshake(*init, *m2));
  EXPECT_EQ(init->handshake_hash(), resp->handshake_hash());

  auto ci = noise_into_transport(*init);
  auto cr = noise_into_transport(*resp);
  ASSERT_TRUE(ci && cr);
  EXPECT_TRUE((*ci)->is_initiator());
  EXPECT_FALSE((*cr)->is_initiator());
  // The transport cipher starts at nonce 0, and a record sealed by either side opens on the other.
  EXPECT_EQ((*ci)->next_nonce(), 0u);
  Bytes hello = {1, 2, 3};
  auto there = open_batch(**cr, *seal_batch(**ci, hello));
  auto back = open_batch(**ci, *seal_batch(**cr, hello));
  ASSERT_TRUE(there && back);
  EXPECT_EQ(*there, hello);
  EXPECT_EQ(*back, hello);
}

// Both initiators use the same key, so differing first messages can only come from fresh ephemeral
// keys.
TEST(SessionHandshake, FreshEphemeralKeysEachTime) {
  Bytes psk(32, 7);
  auto a = noise_initiator(psk);
  auto b = noise_initiator(psk);
  EXPECT_NE(*noise_write_handshake(*a), *noise_write_handshake(*b));
}

// Each block builds new states, since a failed read leaves its state failed.
TEST(SessionHandshake, RefusedInputs) {
  Bytes psk(32, 7);
  Bytes other_psk(32, 8);

  // Different pre-shared keys: the responder cannot authenticate message 1.
  {
    auto init = noise_initiator(psk);
    auto resp = noise_responder(other_psk);
    auto m1 = noise_write_handshake(*init);
    // The responder derives different keys from its own pre-shared key, so the tag on message 1
    // does not verify.
    EXPECT_FALSE(noise_read_handshake(*resp, *m1));
    EXPECT_FALSE(noise_write_handshake(*resp)) << "a failed handshake stays failed";
  }
  // A tampered message 2 fails on the initiator.
  {
    auto init = noise_initiator(psk);
    auto resp = noise_responder(psk);
    ASSERT_TRUE(noise_read_handshake(*resp, *noise_write_handshake(*init)));
    Bytes m2 = *noise_write_handshake(*resp);
    // Byte 40 lies in the tag, which follows the 32-byte ephemeral key, so the flipped bit breaks
    // authentication.
    m2[40] ^= 1;
    EXPECT_FALSE(noise_read_handshake(*init, m2));
    EXPECT_FALSE(noise_into_transport(*init));
  }
  // Too short to hold the key and tag.
  {
    auto resp = noise_responder(psk);
    // 31 bytes cannot hold the 32-byte key; 40 bytes hold the key but only part of the tag.
    EXPECT_FALSE(noise_read_handshake(*resp, Bytes(31, 0)));
    auto resp2 = noise_responder(psk);
    EXPECT_FALSE(noise_read_handshake(*resp2, Bytes(40, 0)));
  }
  // Out of turn.
  {
    auto init = noise_initiator(psk);
    // The initiator must write before it reads, and the responder must read before it writes.
    EXPECT_FALSE(noise_read_handshake(*init, Bytes(48, 0)));
    auto resp = noise_responder(psk);
    EXPECT_FALSE(noise_write_handshake(*resp));
  }
  // A 65,536-byte message is refused for its size alone and leaves the state usable.
  {
    auto resp = noise_responder(psk);
    // A message of exactly kHandshakeMessageLimit bytes is already too long. The refusal comes
    // before any cryptographic work, so the same responder can still read a genuine message 1
    // afterwards.
    auto r = noise_read_handshake(*resp, Bytes(kHandshakeMessageLimit, 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "handshake message too long");
    auto init = noise_initiator(psk);
    EXPECT_TRUE(noise_read_handshake(*resp, *noise_write_handshake(*init)));
  }
  // The key length is checked before a state is built; only exactly 32 bytes is accepted.
  EXPECT_EQ(noise_initiator(Bytes(31, 0)).error(), "pre-shared key must be 32 bytes");
  NoiseOptions xx;
  xx.protocol_name = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
  // XX is outside the NN family that create implements.
  EXPECT_EQ(HandshakeState::create(NoiseRole::Initiator, xx).error(), "bad pattern");
  NoiseOptions no_psk;  // the session pattern without its key
  EXPECT_EQ(HandshakeState::create(NoiseRole::Initiator, no_psk).error(), "bad pattern");
}

// Models a side that receives several candidate replies: each one is read on its own clone, so the
// forged reply fails without spoiling the state that the genuine reply needs.
TEST(SessionHandshake, CloneSurvivesAForgedReply) {
  Bytes psk(32, 7);
  auto init = noise_initiator(psk);
  auto resp = noise_responder(psk);
  ASSERT_TRUE(noise_read_handshake(*resp, *noise_write_handshake(*init)));
  Bytes m2 = *noise_write_handshake(*resp);
  Bytes forged = m2;
  // Flips the same tag bit as in RefusedInputs, so this copy fails authentication.
  forged[40] ^= 1;

  // The forged reply spoils only the clone it was tried on.
  HandshakeState tried = init->clone();
  EXPECT_FALSE(noise_read_handshake(tried, forged));
  HandshakeState good = init->clone();
  ASSERT_TRUE(noise_read_handshake(good, m2));
  // The clone that read the genuine reply agrees with the responder on both the hash and the
  // transport keys.
  EXPECT_EQ(good.handshake_hash(), resp->handshake_hash());
  auto ci = noise_into_transport(good);
  auto cr = noise_into_transport(*resp);
  ASSERT_TRUE(ci && cr);
  Bytes hello = {4, 5, 6};
  EXPECT_EQ(*open_batch(**cr, *seal_batch(**ci, hello)), hello);
  // The original was left as it was: it can still read the genuine reply itself.
  EXPECT_TRUE(noise_read_handshake(*init, m2));
}

}  // namespace
}  // namespace quonvel::session_crypto
