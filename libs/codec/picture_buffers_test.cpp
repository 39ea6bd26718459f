#include "codec/picture_buffers.h"

#include <gtest/gtest.h>

#include <thread>

namespace quonvel::codec {
namespace {

std::vector<std::uint8_t> buffer_of(std::size_t capacity) {
  std::vector<std::uint8_t> v;
  v.reserve(capacity);
  v.push_back(7);
  return v;
}

TEST(PictureBuffersTest, TakesAReturnedBufferLargeEnoughAndKeepsTheNewestFew) {
  PictureBuffers buffers(2);
  EXPECT_EQ(buffers.take(100).capacity(), 0u) << "nothing kept yet: a new, empty vector";

  auto small = buffer_of(50);
  auto large = buffer_of(200);
  const std::uint8_t* large_memory = large.data();
  buffers.give(std::move(small));
  buffers.give(std::move(large));
  auto taken = buffers.take(100);
  EXPECT_EQ(taken.data(), large_memory) << "the buffer with room for 100 bytes";
  EXPECT_EQ(buffers.kept(), 1u);
  EXPECT_EQ(buffers.take(100).capacity(), 0u) << "the small one is too small";

  // Beyond two, the oldest goes: the 50-byte buffer, then the first 300-byte one.
  auto first = buffer_of(300);
  const std::uint8_t* first_memory = first.data();
  auto second = buffer_of(300);
  const std::uint8_t* second_memory = second.data();
  buffers.give(std::move(first));
  buffers.give(std::move(second));
  EXPECT_EQ(buffers.kept(), 2u);
  EXPECT_EQ(buffers.take(300).data(), second_memory);
  EXPECT_EQ(buffers.take(300).data(), first_memory);
  EXPECT_EQ(buffers.kept(), 0u);

  buffers.give({});  // nothing to keep in an empty vector
  EXPECT_EQ(buffers.kept(), 0u);
}

TEST(PictureBuffersTest, ASharedPictureGivesItsMemoryBackWhenTheLastHolderDropsIt) {
  auto buffers = std::make_shared<PictureBuffers>();
  DecodedFrame frame{std::vector<std::uint8_t>(6, 1), 2, 2};
  const std::uint8_t* memory = frame.bytes.data();
  auto shared = share_picture(std::move(frame), buffers);
  auto second_holder = shared;
  EXPECT_EQ(shared->bytes.data(), memory);
  EXPECT_EQ(shared->width, 2u);
  shared.reset();
  EXPECT_EQ(buffers->kept(), 0u) << "still held";
  // The renderer drops pictures on another thread than the one that decoded them.
  std::thread([holder = std::move(second_holder)]() mutable { holder.reset(); }).join();
  EXPECT_EQ(buffers->kept(), 1u);
  EXPECT_EQ(buffers->take(6).data(), memory);

  // Without buffers the picture is simply shared.
  auto plain = share_picture(DecodedFrame{std::vector<std::uint8_t>(6, 1), 2, 2}, nullptr);
  EXPECT_EQ(plain->bytes.size(), 6u);
}

}  // namespace
}  // namespace quonvel::codec
