/*
 * Gives tests a decoder factory whose decoders they can script and still inspect after the receive
 * thread has dropped them. Each decoder is a ProxyDecoder that forwards to a FakeVideoDecoder
 * shared with the `made_` list. The factory, made() and last() all share that list under `mutex_`.
 * Unless the fake has its own scripted pulls, the proxy can make up one small picture for each
 * accepted access unit.
 */
#include "viewer/pipeline/testing/fake_decoders.h"

#include "codec/testing/fake_audio_output.h"

namespace quonvel::viewer::pipeline::testing {

codec::DecodedFrame small_picture(std::uint8_t mark) {
  // A 2x2 NV12 picture takes 4 luma bytes plus one interleaved chroma pair, so 6 bytes in all.
  codec::DecodedFrame f{std::vector<std::uint8_t>(6, 0), 2, 2};
  f.bytes[0] = mark;
  return f;
}

PipelineDeps fake_media_deps() {
  PipelineDeps deps;
  deps.create_decoder = FakeDecoders::factory(std::make_shared<FakeDecoders>());
  deps.open_audio =
      codec::testing::fake_audio_opener(std::make_shared<codec::testing::FakeAudioDevice>());
  return deps;
}

// Forwards to a shared fake so the test can read it after the thread dropped the proxy.
class ProxyDecoder final : public codec::VideoDecoder {
 public:
  ProxyDecoder(std::shared_ptr<codec::testing::FakeVideoDecoder> fake, bool picture_per_feed,
               std::function<void()> on_feed)
      : fake_(std::move(fake)), picture_per_feed_(picture_per_feed), on_feed_(std::move(on_feed)) {}

  codec::VideoCodec codec() const override { return fake_->codec(); }
  std::expected<void, codec::DecoderError> set_input_type(
      std::uint32_t fps, std::optional<std::span<const std::uint8_t>> params) override {
    return fake_->set_input_type(fps, params);
  }
  std::expected<codec::FeedStatus, codec::DecoderError> feed(
      std::span<const std::uint8_t> au) override {
    if (on_feed_) on_feed_();
    auto r = fake_->feed(au);
    // The picture is made only when the fake has no scripted pull results, so a test's own script
    // takes precedence.
    if (r && *r == codec::FeedStatus::Accepted && picture_per_feed_ &&
        fake_->pull_results.empty()) {
      pending_ = small_picture(au.empty() ? 0 : au[0]);
    }
    return r;
  }
  std::expected<std::optional<codec::DecodedFrame>, codec::DecoderError> pull() override {
    // When there is no made-up picture, or the fake has scripted results, the fake answers.
    // Otherwise the pull is still counted on the fake, and the pending picture is handed out once
    // and cleared.
    if (!fake_->pull_results.empty() || !pending_) return fake_->pull();
    ++fake_->pulls;
    return std::exchange(pending_, std::nullopt);
  }

 private:
  std::shared_ptr<codec::testing::FakeVideoDecoder> fake_;
  bool picture_per_feed_;
  std::function<void()> on_feed_;
  std::optional<codec::DecodedFrame> pending_;
};

DecoderFactory FakeDecoders::factory(std::shared_ptr<FakeDecoders> self) {
  return [self](std::uint32_t, std::uint32_t, std::uint32_t, codec::VideoCodec c)
             -> std::expected<std::unique_ptr<codec::VideoDecoder>, codec::DecoderError> {
    std::lock_guard lock(self->mutex_);
    // An empty queue and a nullopt entry both fall through to success. Only a text fails the
    // creation, and that failure is recorded with a null decoder.
    if (!self->creations.empty()) {
      auto answer = std::move(self->creations.front());
      self->creations.pop_front();
      if (answer) {
        self->made_.push_back({c, nullptr});
        return std::unexpected(codec::DecoderError{*answer});
      }
    }
    auto fake = std::make_shared<codec::testing::FakeVideoDecoder>(c);
    // This runs under `mutex_`, so on_create must not call made() or last(), which lock the same
    // non-recursive mutex.
    if (self->on_create) self->on_create(*fake);
    self->made_.push_back({c, fake});
    // The proxy copies `picture_per_feed` and `on_feed` now, so later changes reach only decoders
    // created after them.
    return std::make_unique<ProxyDecoder>(fake, self->picture_per_feed, self->on_feed);
  };
}

std::vector<FakeDecoders::Made> FakeDecoders::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::shared_ptr<codec::testing::FakeVideoDecoder> FakeDecoders::last() const {
  std::lock_guard lock(mutex_);
  // The search runs newest first and skips failed creations, so a failure after a success still
  // returns the earlier decoder.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if (it->decoder) return it->decoder;
  }
  return nullptr;
}

}  // namespace quonvel::viewer::pipeline::testing
