/*
 * Exercises seal_batch and open_batch on cipher pairs that come from a finished in-memory
 * handshake. Small big-endian helpers read and patch batch fields, so tests can walk records and
 * forge malformed batches, and records_of also checks that the counted records fill a sealed batch
 * exactly. The tests cover piece splitting and sizes, nonce order and exhaustion, key and one-way
 * rules, each drop reason, trailing bytes, the replay window and concurrent sealing. Each test
 * builds its own pair, because nonce counters and replay windows belong to one cipher.
 */
#include "session_crypto/session_cipher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "session_crypto/testing/session_pair.h"

namespace quonvel::session_crypto {
namespace {

using protocol::Bytes;

// Reads n bytes at `at` as a big-endian unsigned value; for example bytes {0x01, 0x02} with n = 2
// give 258. There is no bounds check, so callers must pass offsets inside the batch.
std::uint64_t be(const Bytes& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// Writes the low n bytes of v big-endian, filling from the last byte backward, so 258 with n = 2
// writes {0x01, 0x02}; bits above n bytes are dropped.
void set_be(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<std::uint8_t>(v);
}

struct RecordInfo {
  std::uint64_t nonce;
  std::size_t length;
};

// Walks [count u16] and then [nonce u64][length u32][ciphertext] from offset 2; each record
// advances 12 header bytes plus its declared length.
std::vector<RecordInfo> records_of(const Bytes& batch) {
  std::vector<RecordInfo> out;
  std::size_t pos = 2;
  for (std::uint64_t i = 0; i < be(batch, 0, 2); ++i) {
    out.push_back({be(batch, pos, 8), be(batch, pos + 8, 4)});
    pos += 12 + out.back().length;
  }
  // A sealed batch carries no trailing bytes, so the walk must end exactly at its size.
  EXPECT_EQ(pos, batch.size());
  return out;
}

// Bytes that vary by position, so a piece that is reordered, shifted or dropped on opening changes
// the compared plaintext.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

TEST(SealBatch, PiecesAndSizes) {
  struct Case {
    std::size_t plaintext;
    std::vector<std::size_t> record_lengths;
  } cases[] = {
      {0, {16}}, {1, {17}}, {60000, {60016}}, {60001, {60016, 17}}, {120000, {60016, 60016}},
  };
  // Each record length is the piece plus the 16-byte tag: 0 bytes still give one record of 16, and
  // 60,001 splits into 60,000 and 1, giving 60,016 and 17.
  for (const Case& c : cases) {
    auto pair = testing::make_session_pair();
    Bytes plain = pattern(c.plaintext);
    auto batch = seal_batch(*pair.initiator, plain);
    ASSERT_TRUE(batch) << c.plaintext;
    // Count field, plaintext, and 12 header plus 16 tag bytes per record; 60,001 bytes give 2 +
    // 60,001 + 2 × 28 = 60,059.
    std::size_t expected_size = 2 + c.plaintext + 28 * c.record_lengths.size();
    EXPECT_EQ(batch->size(), expected_size) << c.plaintext;
    std::vector<std::size_t> lengths;
    std::uint64_t next = 0;
    for (auto r : records_of(*batch)) {
      lengths.push_back(r.length);
      EXPECT_EQ(r.nonce, next++) << "records of one batch take consecutive nonces";
    }
    EXPECT_EQ(lengths, c.record_lengths) << c.plaintext;
    auto opened = open_batch(*pair.responder, *batch);
    ASSERT_TRUE(opened) << c.plaintext;
    EXPECT_EQ(*opened, plain);
  }
}

TEST(SealBatch, ConsecutiveSealsTakeConsecutiveNonces) {
  auto pair = testing::make_session_pair();
  for (std::uint64_t want = 0; want < 3; ++want) {
    auto batch = seal_batch(*pair.initiator, Bytes{1});
    ASSERT_TRUE(batch);
    EXPECT_EQ(records_of(*batch)[0].nonce, want);
  }
  // The responder has sealed nothing, so its counter is still at its start.
  EXPECT_EQ(pair.responder->next_nonce(), 0u) << "each side counts its own records";
}

TEST(SealBatch, EndOfNonceSpaceFailsForGoodAndNeverWraps) {
  auto pair = testing::make_session_pair();
  // From 2^64 - 2, the one record takes the last usable nonce and leaves the counter at
  // kNonceLimit, where every later seal fails without moving it.
  pair.initiator->set_next_nonce(kNonceLimit - 1);
  auto last = seal_batch(*pair.initiator, Bytes{1});
  ASSERT_TRUE(last);
  EXPECT_EQ(records_of(*last)[0].nonce, kNonceLimit - 1);
  EXPECT_FALSE(seal_batch(*pair.initiator, Bytes{1}));
  EXPECT_FALSE(seal_batch(*pair.initiator, Bytes{1})) << "a wrapped counter would reuse nonce 0";
  EXPECT_EQ(pair.initiator->next_nonce(), kNonceLimit);

  // A two-piece message that would need the reserved value fails as a whole.
  pair.initiator->set_next_nonce(kNonceLimit - 1);
  // Two pieces would need 2^64 - 2 and 2^64 - 1, so the whole message is refused.
  EXPECT_FALSE(seal_batch(*pair.initiator, pattern(SEAL_PIECE_MAX + 1)));
}

TEST(SealBatch, RefusesMoreThan65535Pieces) {
  // Address space only: the refusal comes before any byte is read.
  std::size_t size = kBatchRecordsMax * SEAL_PIECE_MAX + 1;
  // 65,535 × 60,000 + 1 bytes need 65,536 pieces, one past the count field. An anonymous
  // MAP_NORESERVE mapping gives that length without backing memory, so the seal must reject on
  // size alone.
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto pair = testing::make_session_pair();
  auto r = seal_batch(*pair.initiator, protocol::ByteView(static_cast<std::uint8_t*>(p), size));
  munmap(p, size);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "message too large to seal");
  // The refusal used up no nonce.
  EXPECT_EQ(pair.initiator->next_nonce(), 0u);
}

TEST(SealBatch, SideWithoutKeyCannotSendOrReceive) {
  // Default CipherStates have has_key false, so neither direction is keyed.
  SessionCipher keyless({}, {}, /*initiator=*/true);
  EXPECT_FALSE(seal_batch(keyless, Bytes{1}));
  auto pair = testing::make_session_pair();
  auto batch = seal_batch(*pair.responder, Bytes{1});
  // The keyless side reports NoKey for a batch that is well formed and properly sealed.
  EXPECT_EQ(open_batch(keyless, *batch).error(), OpenError::NoKey);

  // One-way patterns: the responder never sends, the initiator never receives.
  CipherState k{{1}, true};
  // Both directions share key k, so only the one-way flag decides which side may send or receive.
  SessionCipher one_way_init(k, k, true, /*one_way=*/true);
  SessionCipher one_way_resp(k, k, false, /*one_way=*/true);
  auto sealed = seal_batch(one_way_init, Bytes{1});
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(open_batch(one_way_resp, *sealed));
  EXPECT_FALSE(seal_batch(one_way_resp, Bytes{1}));
  EXPECT_EQ(open_batch(one_way_init, *sealed).error(), OpenError::NoKey);
}

TEST(OpenBatch, MalformedBatchesAreDroppedWhole) {
  auto pair = testing::make_session_pair();
  // The layout is count at 0–1, nonce at 2–9, length at 10–13 and ciphertext from 14, 130 bytes in
  // all.
  Bytes good = *seal_batch(*pair.initiator, pattern(100));  // one record of length 116

  struct Case {
    const char* name;
    std::function<Bytes()> make;
    OpenError want;
  } cases[] = {
      {"one byte", [&] { return Bytes{0}; }, OpenError::Truncated},
      {"count beyond records",
       [&] {
         Bytes b = good;
         // The count claims 2 records but only one follows, so the second header is missing.
         set_be(b, 0, 2, 2);
         return b;
       },
       OpenError::Truncated},
      {"record header cut", [&] { return Bytes(good.begin(), good.begin() + 10); },
       OpenError::Truncated},
      {"length 15",
       [&] {
         Bytes b = good;
         // 15 is below the 16-byte minimum a record needs for its tag.
         set_be(b, 10, 15, 4);
         return b;
       },
       OpenError::BadLength},
      {"record runs past the end", [&] { return Bytes(good.begin(), good.end() - 1); },
       OpenError::Truncated},
      {"length 65,536 present in full",
       [&] {
         Bytes b = good;
         // The buffer is grown to hold all 65,536 declared bytes so the drop is BadLength rather
         // than Truncated.
         set_be(b, 10, 65536, 4);
         b.resize(14 + 65536, 0);
         return b;
       },
       OpenError::BadLength},
      {"nonce 2^64-1",
       [&] {
         Bytes b = good;
         set_be(b, 2, kNonceLimit, 8);
         return b;
       },
       OpenError::NonceLimit},
      {"flipped ciphertext bit",
       [&] {
         Bytes b = good;
         // Byte 20 lies inside the ciphertext, which begins at 14.
         b[20] ^= 0x01;
         return b;
       },
       OpenError::BadTag},
      {"flipped tag bit",
       [&] {
         Bytes b = good;
         b.back() ^= 0x80;
         return b;
       },
       OpenError::BadTag},
      {"another nonce than sealed with",
       [&] {
         Bytes b = good;
         // The nonce is part of what authenticates a record, so a changed header nonce fails the
         // tag.
         set_be(b, 2, 5, 8);
         return b;
       },
       OpenError::BadTag},
      {"second record bad",
       [&] {
         // Only the last byte, inside the second record's tag, is flipped; the first record
         // authenticates, yet the whole batch is still dropped.
         Bytes b = *seal_batch(*pair.initiator, pattern(SEAL_PIECE_MAX + 10));
         b.back() ^= 1;
         return b;
       },
       OpenError::BadTag},
  };
  // All cases go to the same responder, so a case that wrongly marked a nonce as seen would make
  // the final good open fail.
  for (const Case& c : cases) {
    auto r = open_batch(*pair.responder, c.make());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  // None of the dropped batches used up the good batch's nonce.
  EXPECT_EQ(*open_batch(*pair.responder, good), pattern(100));
}

TEST(OpenBatch, TrailingBytesIgnoredAndEmptyCount) {
  auto pair = testing::make_session_pair();
  Bytes b = *seal_batch(*pair.initiator, Bytes{9, 8, 7});
  // Four bytes after the last counted record are ignored.
  b.insert(b.end(), {1, 2, 3, 4});
  EXPECT_EQ(*open_batch(*pair.responder, b), (Bytes{9, 8, 7}));
  // A count of 0 with one trailing byte opens to an empty plaintext.
  EXPECT_EQ(*open_batch(*pair.responder, Bytes{0, 0, 0xAA}), Bytes{});
}

TEST(OpenBatch, ReplayWindow) {
  auto pair = testing::make_session_pair();
  std::vector<Bytes> sealed;
  for (int i = 0; i < 4; ++i)
    sealed.push_back(*seal_batch(*pair.initiator, Bytes{std::uint8_t(i)}));

  // Slightly out of order is fine; a second delivery is refused.
  for (int i : {2, 0, 3, 1}) EXPECT_TRUE(open_batch(*pair.responder, sealed[i])) << i;
  // Every nonce was accepted once above, so each second delivery is refused.
  for (int i : {0, 1, 2, 3}) {
    EXPECT_EQ(open_batch(*pair.responder, sealed[i]).error(), OpenError::Replayed) << i;
  }

  // A record repeated inside one batch is refused, and marks nothing as seen.
  Bytes fresh = *seal_batch(*pair.initiator, Bytes{42});
  Bytes doubled = fresh;
  // The count is set to 2 and the only record is appended again, so both records authenticate
  // under the same nonce.
  set_be(doubled, 0, 2, 2);
  doubled.insert(doubled.end(), fresh.begin() + 2, fresh.end());
  EXPECT_EQ(open_batch(*pair.responder, doubled).error(), OpenError::Replayed);
  // The refused doubled batch marked nothing, so the original still opens.
  EXPECT_TRUE(open_batch(*pair.responder, fresh));

  // Far behind the newest nonce: refused even though never seen.
  Bytes old = *seal_batch(*pair.initiator, Bytes{1});
  // Skipping kWidth nonces puts the next batch kWidth + 1 ahead of `old`, which was never
  // delivered.
  pair.initiator->set_next_nonce(pair.initiator->next_nonce() + ReplayWindow::kWidth);
  EXPECT_TRUE(open_batch(*pair.responder, *seal_batch(*pair.initiator, Bytes{2})));
  EXPECT_EQ(open_batch(*pair.responder, old).error(), OpenError::Replayed);
}

TEST(SessionCipherThreads, ConcurrentSealersGetDistinctNonces) {
  auto pair = testing::make_session_pair();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::vector<Bytes>> out(kThreads);
  {
    // The jthreads join when this block ends, so `out` is complete afterwards.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          out[t].push_back(*seal_batch(*pair.initiator, Bytes{std::uint8_t(t), std::uint8_t(i)}));
        }
      });
    }
  }
  std::vector<Bytes> all;
  std::set<std::uint64_t> nonces;
  for (auto& v : out) {
    for (auto& b : v) {
      nonces.insert(records_of(b)[0].nonce);
      all.push_back(std::move(b));
    }
  }
  // 8 × 500 = 4,000 distinct nonces show that the atomic counter handed each value out once.
  EXPECT_EQ(nonces.size(), std::size_t{kThreads * kPerThread});
  // Delivered in a shuffled order, all well inside the window.
  std::shuffle(all.begin(), all.end(), std::mt19937(1));
  for (const Bytes& b : all) ASSERT_TRUE(open_batch(*pair.responder, b));
}

}  // namespace
}  // namespace quonvel::session_crypto
