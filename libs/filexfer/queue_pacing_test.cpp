#include "filexfer/queue_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quonvel::filexfer {
namespace {

constexpr std::uint64_t kChunk = 20'000;
constexpr std::uint64_t kSlack = 16'384;  // below one chunk, so that each chunk shows

// Four chunks of kChunk bytes, all in one window, resent after 5 ticks.
ReliableSender four_chunks() {
  ReliableSender sender = new_reliable_sender(3, nullptr, 4);
  for (std::uint32_t i = 4; i-- > 0;) {
    sender.preloaded.emplace_back(i, Bytes(kChunk, static_cast<std::uint8_t>(i)));
  }
  sender.window = 4;
  sender.resend_after = 5;
  return sender;
}

std::vector<std::uint32_t> numbers(const std::vector<Chunk>& chunks) {
  std::vector<std::uint32_t> out;
  for (const auto& c : chunks) out.push_back(c.first);
  return out;
}

using Numbers = std::vector<std::uint32_t>;

TEST(QueuePacer, WithoutACounterChunksAndResendsGoAsUnpaced) {
  ReliableSender sender = four_chunks();
  QueuePacer pacer;
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 0)), (Numbers{0, 1, 2, 3}));
  ack_chunk(sender, 1);
  EXPECT_TRUE(paced_chunks(sender, pacer, 4).empty());
  auto resent = numbers(paced_chunks(sender, pacer, 5));
  std::sort(resent.begin(), resent.end());
  EXPECT_EQ(resent, (Numbers{0, 2, 3}));
  EXPECT_TRUE(pacer.waiting.empty());
}

// Nothing goes while the queue holds more than the limit; at the limit the window fills.
TEST(QueuePacer, HoldsNewChunksAndResendsWhileTheQueueIsOverTheLimit) {
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(4 * kChunk + 1);
  ReliableSender sender = four_chunks();
  QueuePacer pacer{queued, 4 * kChunk, kSlack};
  EXPECT_TRUE(paced_chunks(sender, pacer, 0).empty());
  EXPECT_TRUE(paced_chunks(sender, pacer, 100).empty());
  queued->store(4 * kChunk);
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 100)), (Numbers{0, 1, 2, 3}));

  // Other traffic fills the queue again long after the chunks left: the due resends wait.
  queued->store(0);
  EXPECT_TRUE(paced_chunks(sender, pacer, 101).empty());
  queued->store(4 * kChunk + 1);
  EXPECT_TRUE(paced_chunks(sender, pacer, 200).empty());
  queued->store(0);
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 201)).size(), 4u);
}

// A chunk still in the queue is never resent; its resend clock starts at the last pass that
// could still see it waiting.
TEST(QueuePacer, AChunkIsResentOnlyAfterItCouldHaveLeftTheQueue) {
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(0);
  ReliableSender sender = four_chunks();
  QueuePacer pacer{queued, 4 * kChunk, kSlack};
  ASSERT_EQ(paced_chunks(sender, pacer, 0).size(), 4u);
  queued->store(4 * kChunk);  // all four still wait
  EXPECT_TRUE(paced_chunks(sender, pacer, 10).empty()) << "due by time, but still queued";

  // Two chunks left the queue: the rest is no more than what was queued after the second one.
  queued->store(2 * kChunk + kSlack);
  ack_chunk(sender, 1);
  EXPECT_TRUE(paced_chunks(sender, pacer, 12).empty());
  EXPECT_TRUE(paced_chunks(sender, pacer, 14).empty());
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 15)), (Numbers{0})) << "5 ticks after tick 10";

  // The resent chunk queues behind 2 and 3; with 25,000 bytes left only it may still wait.
  queued->store(25'000);
  EXPECT_TRUE(paced_chunks(sender, pacer, 16).empty());
  auto resent = numbers(paced_chunks(sender, pacer, 21));
  std::sort(resent.begin(), resent.end());
  EXPECT_EQ(resent, (Numbers{2, 3}));
  queued->store(25'000 + 2 * kChunk);  // the resends queue behind it
  EXPECT_TRUE(paced_chunks(sender, pacer, 40).empty()) << "0 and the resends still wait";

  queued->store(0);
  ack_chunk(sender, 2);
  ack_chunk(sender, 3);
  EXPECT_TRUE(paced_chunks(sender, pacer, 41).empty());
  EXPECT_TRUE(paced_chunks(sender, pacer, 44).empty());
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 45)), (Numbers{0}));
}

}  // namespace
}  // namespace quonvel::filexfer
