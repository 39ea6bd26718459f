/*
 * Tests the chunked sender and the reorder buffer against real temporary files and hand-built
 * chunk sequences. Sender tests open a FileChunkSource, build a sender with new_reliable_sender,
 * then drive fill_send_window, collect_retransmits and ack_chunk with explicit ticks. Buffer tests
 * feed insert_chunk out of order, read back with drain_in_order and check each insert's outcome.
 */
#include "filexfer/reliable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quonvel::filexfer {
namespace {

namespace fs = std::filesystem;

// Writes `size` bytes whose byte at offset i is (i * 7 + 1) cut to 8 bits, so any received byte
// shows whether it sits at the right offset; the file is removed on destruction.
class TempFile {
 public:
  explicit TempFile(std::uint64_t size) {
    // The process id separates concurrent test processes; counter_ separates files within one
    // process.
    path_ = fs::temp_directory_path() /
            ("quonvel_reliable_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::ofstream out(path_, std::ios::binary);
    for (std::uint64_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 1));
  }
  ~TempFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// total_chunks comes from the size measured at open, so later changes to the file do not alter it.
ReliableSender file_sender(const TempFile& file) {
  auto source = FileChunkSource::open(file.path());
  EXPECT_TRUE(source.has_value());
  std::uint32_t total = chunk_count((*source)->size());
  return new_reliable_sender(9, std::move(*source), total);
}

TEST(ReliableSender, ChunksAFileAtItsBoundaries) {
  struct Case {
    std::uint64_t size;
    std::vector<std::size_t> chunk_sizes;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {16'384, {16'384}},
      {16'385, {16'384, 1}},
      {3 * 16'384 + 5, {16'384, 16'384, 16'384, 5}},
  };
  for (const auto& c : cases) {
    TempFile file(c.size);
    ReliableSender sender = file_sender(file);
    EXPECT_EQ(sender.total_chunks, c.chunk_sizes.size()) << c.size;
    EXPECT_EQ(sender.complete(), c.size == 0);
    auto chunks = fill_send_window(sender, 0);
    ASSERT_EQ(chunks.size(), c.chunk_sizes.size()) << c.size;
    Bytes joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].first, i);
      EXPECT_EQ(chunks[i].second.size(), c.chunk_sizes[i]);
      joined.insert(joined.end(), chunks[i].second.begin(), chunks[i].second.end());
    }
    // Comparing the rejoined stream with the written pattern catches chunks out of order or cut at
    // the wrong offset.
    for (std::size_t i = 0; i < joined.size(); ++i) {
      ASSERT_EQ(joined[i], static_cast<std::uint8_t>(i * 7 + 1));
    }
    for (const auto& [seq, bytes] : chunks) ack_chunk(sender, seq);
    EXPECT_TRUE(sender.complete());
    EXPECT_FALSE(sender.failure);
  }
}

// 40 chunks against a window of 16: the first fill leaves no slot free, and acknowledging seq 3
// frees exactly one slot, which goes to the next new number, 16.
TEST(ReliableSender, WindowFullUntilAcknowledged) {
  TempFile file(40 * 16'384);
  ReliableSender sender = file_sender(file);
  EXPECT_EQ(fill_send_window(sender, 0).size(), 16u);
  EXPECT_TRUE(fill_send_window(sender, 1).empty());
  ack_chunk(sender, 3);
  ack_chunk(sender, 3);  // a double acknowledgement counts once
  EXPECT_EQ(sender.acked, 1u);
  auto more = fill_send_window(sender, 2);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].first, 16u);
  ack_chunk(sender, 99);  // never sent
  EXPECT_EQ(sender.acked, 1u);
}

// Sent at tick 3 with resend_after 5: at 7 its age is 4, so nothing; at 8 it is resent and
// restamped 8, so the next resend comes at 13.
TEST(ReliableSender, ResendsEveryResendAfterTicks) {
  TempFile file(16'384);
  ReliableSender sender = file_sender(file);
  ASSERT_EQ(fill_send_window(sender, 3).size(), 1u);
  EXPECT_TRUE(collect_retransmits(sender, 7).empty());
  EXPECT_EQ(collect_retransmits(sender, 8).size(), 1u);
  EXPECT_TRUE(collect_retransmits(sender, 12).empty());
  auto again = collect_retransmits(sender, 13);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].second.size(), 16'384u);
  EXPECT_TRUE(collect_retransmits(sender, 2).empty());  // a tick from the past is age 0
  // Once acknowledged the chunk leaves in_flight, so no later tick brings it back.
  ack_chunk(sender, 0);
  EXPECT_TRUE(collect_retransmits(sender, 100).empty());
}

// Stored highest number first because the sender takes from the back; with a window of 2, chunk 2
// waits until 0 is acknowledged.
TEST(ReliableSender, PreloadedChunksAreTakenLowestFirst) {
  ReliableSender sender = new_reliable_sender(1, nullptr, 3);
  sender.preloaded = {{2, Bytes{2}}, {1, Bytes{1}}, {0, Bytes{0}}};
  sender.window = 2;
  auto first = fill_send_window(sender, 0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].first, 0u);
  EXPECT_EQ(first[1].first, 1u);
  ack_chunk(sender, 0);
  auto second = fill_send_window(sender, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].first, 2u);
}

// A file that shrinks after the upload started must not be completed with zeros.
TEST(ReliableSender, TruncatedSourceFailsTheTransfer) {
  // Four chunks are counted at open, then the file is cut to one chunk plus 100 bytes: the first
  // chunk is still whole, and the short second read fails the source instead of being sent.
  TempFile file(4 * 16'384);
  ReliableSender sender = file_sender(file);
  fs::resize_file(file.path(), 16'384 + 100);
  auto chunks = fill_send_window(sender, 0);
  ASSERT_EQ(chunks.size(), 1u);  // the chunk that was really there
  ASSERT_TRUE(sender.failure.has_value());
  EXPECT_NE(sender.failure->find("shorter"), std::string::npos);
  EXPECT_TRUE(fill_send_window(sender, 1).empty());
  // One acknowledgement of four leaves acked below total_chunks, so the failed transfer never
  // reports complete.
  ack_chunk(sender, 0);
  EXPECT_FALSE(sender.complete());
}

TEST(ReliableSender, UnreadableSourceIsReported) {
  EXPECT_FALSE(FileChunkSource::open("/nonexistent/quonvel/file").has_value());
  EXPECT_FALSE(FileChunkSource::open(fs::temp_directory_path()).has_value());  // a folder
}

// Chunks 1 and 2 wait for 0, then all three come out and next_seq becomes 3; a later copy of 1 is
// Late, and a second 3 before draining is Duplicate.
TEST(ReorderBuffer, PutsChunksBackInOrder) {
  ReorderBuffer buffer;
  buffer.expected_total = 4;
  EXPECT_EQ(insert_chunk(buffer, 1, Bytes{1}), InsertOutcome::Stored);
  EXPECT_EQ(insert_chunk(buffer, 2, Bytes{2}), InsertOutcome::Stored);
  EXPECT_TRUE(drain_in_order(buffer).empty());
  EXPECT_EQ(insert_chunk(buffer, 0, Bytes{0}), InsertOutcome::Stored);
  auto out = drain_in_order(buffer);
  ASSERT_EQ(out.size(), 3u);
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], Bytes{i});
  EXPECT_EQ(buffer.next_seq, 3u);
  EXPECT_EQ(insert_chunk(buffer, 1, Bytes{9}), InsertOutcome::Late);
  EXPECT_FALSE(buffer.complete());
  EXPECT_EQ(insert_chunk(buffer, 3, Bytes{3}), InsertOutcome::Stored);
  EXPECT_EQ(insert_chunk(buffer, 3, Bytes{7}), InsertOutcome::Duplicate);
  out = drain_in_order(buffer);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Bytes{3});  // the first copy is kept
  EXPECT_TRUE(buffer.complete());
}

// With next_seq 0 and a total of 5'000, numbers at or past the total, or more than
// REORDER_AHEAD_LIMIT ahead, are refused; exactly REORDER_AHEAD_LIMIT ahead and exactly CHUNK_SIZE
// bytes are accepted.
TEST(ReorderBuffer, PeerCannotMakeItGrowWithoutBound) {
  ReorderBuffer buffer;
  buffer.expected_total = 5'000;
  EXPECT_EQ(insert_chunk(buffer, 5'000, Bytes{1}), InsertOutcome::OutOfRange);
  EXPECT_EQ(insert_chunk(buffer, 0xFFFF'FFFF, Bytes{1}), InsertOutcome::OutOfRange);
  EXPECT_EQ(insert_chunk(buffer, REORDER_AHEAD_LIMIT + 1, Bytes{1}), InsertOutcome::OutOfRange);
  EXPECT_EQ(insert_chunk(buffer, REORDER_AHEAD_LIMIT, Bytes{1}), InsertOutcome::Stored);
  EXPECT_EQ(insert_chunk(buffer, 1, Bytes(CHUNK_SIZE + 1)), InsertOutcome::TooLong);
  EXPECT_EQ(insert_chunk(buffer, 1, Bytes(CHUNK_SIZE)), InsertOutcome::Stored);
  EXPECT_EQ(buffer.held.size(), 2u);

  ReorderBuffer unknown_total;  // without a total only the window bounds it
  EXPECT_EQ(insert_chunk(unknown_total, REORDER_AHEAD_LIMIT + 1, Bytes{}),
            InsertOutcome::OutOfRange);
}

}  // namespace
}  // namespace quonvel::filexfer
