#include "filexfer/queue_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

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
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 201)), (Numbers{0}))
      << "nothing was ever acknowledged: the oldest alone, as a probe";
  for (std::uint64_t tick = 202; tick < 206; ++tick) {
    EXPECT_TRUE(paced_chunks(sender, pacer, tick).empty()) << "one probe per interval " << tick;
  }
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 206)), (Numbers{0}));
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

  // 0's resend queues behind 2 and 3, which still wait however long.
  queued->store(3 * kChunk);
  EXPECT_TRUE(paced_chunks(sender, pacer, 30).empty());

  queued->store(0);
  for (std::uint32_t i : {0, 2, 3}) ack_chunk(sender, i);
  EXPECT_TRUE(paced_chunks(sender, pacer, 31).empty());
  EXPECT_TRUE(sender.complete());
}

// Past the queue: while earlier chunks are acknowledged the path is only slow and nothing is
// resent; a chunk passed over by a later acknowledgement is resent when due, and when no
// acknowledgement comes for a resend interval the oldest due chunk goes again as a probe.
TEST(QueuePacer, ResendsOnlyWhatAcknowledgementsShowLost) {
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(0);  // every chunk leaves at once
  ReliableSender sender = four_chunks();
  QueuePacer pacer{queued, 4 * kChunk, kSlack};
  ASSERT_EQ(paced_chunks(sender, pacer, 0).size(), 4u);
  ack_chunk(sender, 0);
  EXPECT_TRUE(paced_chunks(sender, pacer, 4).empty());
  EXPECT_TRUE(paced_chunks(sender, pacer, 6).empty()) << "1 to 3 are due, but 0 came at 4";
  ack_chunk(sender, 2);
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 8)), (Numbers{1})) << "2 came before it";
  EXPECT_TRUE(paced_chunks(sender, pacer, 12).empty());
  // Nothing acknowledged since 8: 1 again (it was passed over) and 3, the oldest chunk still
  // waiting for its evidence, as a probe; once per interval.
  auto resent = numbers(paced_chunks(sender, pacer, 13));
  std::sort(resent.begin(), resent.end());
  EXPECT_EQ(resent, (Numbers{1, 3}));
  for (std::uint64_t tick = 14; tick < 18; ++tick) {
    EXPECT_TRUE(paced_chunks(sender, pacer, tick).empty()) << tick;
  }
  ack_chunk(sender, 1);
  ack_chunk(sender, 3);
  EXPECT_TRUE(paced_chunks(sender, pacer, 40).empty());
  EXPECT_TRUE(sender.complete());
}

// A longer silence before the probe: a chunk shown lost still goes when due, while a peer that
// acknowledges nothing for a while is probed only once the longer silence has passed.
TEST(QueuePacer, ProbesOnlyAfterItsOwnSilence) {
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(0);
  ReliableSender sender = four_chunks();
  QueuePacer pacer{queued, 4 * kChunk, kSlack};
  pacer.probe_after = 20;
  ASSERT_EQ(paced_chunks(sender, pacer, 0).size(), 4u);
  for (std::uint64_t tick = 1; tick < 20; ++tick) {
    EXPECT_TRUE(paced_chunks(sender, pacer, tick).empty()) << tick;
  }
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 20)), (Numbers{0})) << "the oldest, as a probe";
  ack_chunk(sender, 2);
  auto resent = numbers(paced_chunks(sender, pacer, 25));
  std::sort(resent.begin(), resent.end());
  EXPECT_EQ(resent, (Numbers{0, 1})) << "passed over by 2";
  ack_chunk(sender, 0);
  ack_chunk(sender, 1);
  // The silence counts from the pass that saw the last acknowledgement (26).
  for (std::uint64_t tick = 26; tick < 46; ++tick) {
    EXPECT_TRUE(paced_chunks(sender, pacer, tick).empty()) << tick;
  }
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 46)), (Numbers{3}));
}

// On the session's pace, chunks enter one at a time while the backlog is below the bound: the
// pass that finds room 45,000 bytes sends three chunks (the third goes with 5,000 left), none
// while the backlog is at the bound, and a chunk the stream still holds is not resent even when
// its resend is due.
TEST(QueuePacer, OnThePaceChunksEnterOneAtATimeWhileThereIsRoom) {
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto pace = std::make_shared<base::LinkPace>(queued);
  // A fast link: three samples double the bound three times.
  base::LinkPace::Time t{};
  pace->report(t, 1, 0, 0);
  for (std::uint64_t i = 1; i <= 3; ++i)
    pace->report(t += std::chrono::milliseconds(10), 1, i << 30, 0);
  const std::uint64_t bound = pace->bound();
  ASSERT_EQ(bound, 8 * base::LinkPace::kInitialBound);
  ReliableSender sender = four_chunks();
  QueuePacer pacer = link_pacer(pace, kChunk);

  pace->report({}, bound, 0, std::nullopt);
  EXPECT_TRUE(paced_chunks(sender, pacer, 0).empty());
  EXPECT_TRUE(pacer.held);

  pace->report({}, bound - 1, 0, std::nullopt);
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 1)), (Numbers{0})) << "one chunk over the room";
  queued->store(kChunk);

  // The driver took the chunk into the stream; the peer acknowledged part of it.
  queued->store(0);
  pace->report({}, bound - 45'000, 0, std::nullopt);
  EXPECT_EQ(numbers(paced_chunks(sender, pacer, 3)), (Numbers{1, 2, 3}));

  // Chunk 0's resend is due, but the stream has not delivered it.
  queued->store(0);
  pace->report({}, 4 * kChunk, 0, std::nullopt);
  ASSERT_LT(4 * kChunk, bound);
  EXPECT_TRUE(paced_chunks(sender, pacer, 40).empty());
  EXPECT_FALSE(pacer.held);
}

}  // namespace
}  // namespace quonvel::filexfer
