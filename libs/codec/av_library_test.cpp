#include "codec/av_library.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codec/video_decoder.h"

namespace quonvel::codec {
namespace {

// The program's first session may ask for a decoder while the library is still being opened on
// the preload thread: every caller gets the one table, and decoders made meanwhile work.
TEST(AvLibraryTest, DecodersMadeWhileThePreloadRunsOpenWithTheOneTable) {
  start_avcodec_preload();
  constexpr int kThreads = 4;
  std::vector<const AvCodecApi*> tables(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto decoder = create_video_decoder(320, 240, 25, i % 2 ? VideoCodec::H264 : VideoCodec::Av1);
      if (!decoder) failures[i] = decoder.error().text;
      auto api = avcodec_api();
      tables[i] = api ? *api : nullptr;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(failures[i], "") << "thread " << i;
    EXPECT_NE(tables[i], nullptr);
    EXPECT_EQ(tables[i], tables[0]);
  }
}

}  // namespace
}  // namespace quonvel::codec
