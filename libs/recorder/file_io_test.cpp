/*
 * Tests the multi-part positioned write with more parts than one pwritev call accepts, and checks
 * what it leaves behind when a file size limit stops it midway.
 */
#include "recorder/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <vector>

#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

using testing::TempDir;

// O_EXCL makes the open fail, leaving valid() false, if the file already exists.
UniqueFd open_new(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

// Parts of 0 to 6 bytes, more of them than one pwritev call takes, each byte telling its place.
struct Parts {
  std::vector<Bytes> storage;
  std::vector<std::span<const std::uint8_t>> spans;
  Bytes joined;
  explicit Parts(int count) {
    for (int i = 0; i < count; ++i) {
      Bytes part;
      // Part i holds i % 7 bytes, so every seventh part is empty and is dropped by the writer.
      // Byte k of part i is i + 31k, truncated to 8 bits.
      for (int k = 0; k < i % 7; ++k) part.push_back(static_cast<std::uint8_t>(i + 31 * k));
      joined.insert(joined.end(), part.begin(), part.end());
      storage.push_back(std::move(part));
    }
    for (const Bytes& part : storage) spans.emplace_back(part);
  }
};

TEST(FileIoTest, PartsLandBackToBackAtTheOffsetWhateverTheirNumber) {
  TempDir dir;
  const auto path = dir.path() / "parts.bin";
  UniqueFd fd = open_new(path);
  ASSERT_TRUE(fd.valid());
  // Even after the empty parts are dropped, more than IOV_MAX nonempty parts remain, so the write
  // needs several pwritev rounds.
  const Parts parts(IOV_MAX * 2 + 5);
  const Bytes head = {'h', 'e', 'a', 'd'};
  ASSERT_TRUE(write_all_at(fd.get(), head, 0));
  ASSERT_TRUE(write_all_at(fd.get(), parts.spans, head.size()));
  Bytes expected = head;
  expected.insert(expected.end(), parts.joined.begin(), parts.joined.end());
  EXPECT_EQ(testing::read_all(path), expected);
  EXPECT_TRUE(sync_file_data(fd.get()));
}

TEST(FileIoTest, AFailedPartWriteReportsTheErrorAndTheSameCallLaterWritesEverything) {
  TempDir dir;
  const auto path = dir.path() / "parts.bin";
  UniqueFd fd = open_new(path);
  ASSERT_TRUE(fd.valid());
  const Parts parts(40);
  // The limit stops the write halfway. The file must then hold exactly the first limit bytes,
  // showing that partial rounds landed in order before the error.
  const std::size_t limit = parts.joined.size() / 2;
  auto failed =
      testing::with_file_size_limit(limit, [&] { return write_all_at(fd.get(), parts.spans, 0); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::errc::file_too_large);
  const Bytes written = testing::read_all(path);
  EXPECT_EQ(written, Bytes(parts.joined.begin(), parts.joined.begin() + limit))
      << "what fitted, in order";
  // The same spans are rewritten from offset 0. The failed call narrowed only its own iovec
  // copies, so the parts are intact and the whole joined content is written.
  ASSERT_TRUE(write_all_at(fd.get(), parts.spans, 0));
  EXPECT_EQ(testing::read_all(path), parts.joined);
}

}  // namespace
}  // namespace quonvel::recorder
