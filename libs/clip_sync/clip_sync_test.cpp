// The clipboard thread's text and image exchange against a scripted peer.
#include "clip_sync/clip_sync_fixture.h"

namespace quonvel::clip_sync {
namespace {

TEST_F(ClipSyncTest, StartContentIsNotSentButCopyingItAgainIs) {
  clipboard_.set_text("already there");
  start();
  EXPECT_TRUE(settle().empty());
  clipboard_.set_text("already there");
  EXPECT_EQ(settle(), std::vector{text_msg("already there")});
  // Every change is sent, even the same text again.
  clipboard_.set_text("already there");
  EXPECT_EQ(settle(), std::vector{text_msg("already there")});
}

TEST_F(ClipSyncTest, TextAndImageSizeLimits) {
  base::testing::TempDir temp;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
  ::setenv("QUONVEL_CLIP_DEBUG", "1", 1);
  start();
  const std::string max_text(CLIP_TEXT_MAX, 'a');
  clipboard_.set_text(max_text);
  EXPECT_EQ(settle(), std::vector{text_msg(max_text)});
  clipboard_.set_text(max_text + "b");
  EXPECT_TRUE(settle().empty());

  clipboard_.set_image(image_of(2048, 2048));  // exactly 16 MiB
  EXPECT_EQ(settle(), sent(ClipMsg::ImageOffer{kGen1, 16'777'216}));
  clipboard_.set_image(image_of(2049, 2048));
  EXPECT_TRUE(settle().empty());
  stop();
  ::unsetenv("QUONVEL_CLIP_DEBUG");
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  std::ifstream in(temp.path() / "quonvel" / "quonvel_clip_debug.txt");
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  EXPECT_NE(text.find("[viewer] POLL → SEND Text \"…\" (len=1048576)\n"), std::string::npos);
  EXPECT_NE(text.find("[viewer] POLL → Text \"…\" len 초과 skip\n"), std::string::npos);
  EXPECT_NE(text.find("POLL → IMAGE send gen=2147483649 w=2048 h=2048 len=16777216 sig="),
            std::string::npos);
  EXPECT_EQ(text.find("w=2049"), std::string::npos) << "a larger image is not even logged";
  EXPECT_EQ(text.find("aaaa"), std::string::npos) << "clipboard text never reaches the log";
}

TEST_F(ClipSyncTest, RemoteImageOffersAreRequestedOnlyForNewerGenerations) {
  start();
  struct Case {
    std::uint32_t gen, len;
    bool requested;
  } cases[] = {
      {0, 8, false},           // 0 is never requested
      {7, 8, true},            //
      {7, 8, false},           // equal to the last one requested
      {6, 8, false},           // older
      {9, 16'777'217, false},  // too large
      {9, 16'777'216, true},   //
  };
  for (const auto& c : cases) {
    peer({ClipMsg::ImageOffer{c.gen, c.len}});
    const auto out = settle();
    if (c.requested) {
      EXPECT_EQ(out, sent(ClipMsg::ImageRequest{c.gen})) << c.gen;
    } else {
      EXPECT_TRUE(out.empty()) << c.gen << " " << c.len;
    }
    EXPECT_TRUE(cells_.remote_owns_clipboard) << "an offer always marks remote content";
  }
}

// A 2×1 image is one chunk of 8 bytes; ImageEnd follows its acknowledgement. A request for an
// older offer than the latest is ignored, and an unacknowledged chunk is resent after 50 ticks
// of 8 ms.
TEST_F(ClipSyncTest, OutgoingImageOfferRequestChunksAndEnd) {
  start();
  clipboard_.set_image(image_of(3, 3));
  EXPECT_EQ(settle(), sent(ClipMsg::ImageOffer{kGen1, 36}));
  const platform::ClipImage small = image_of(2, 1, 9);
  clipboard_.set_image(small);
  EXPECT_EQ(settle(), sent(ClipMsg::ImageOffer{kGen1 + 1, 8}));

  peer({ClipMsg::ImageRequest{kGen1}});
  EXPECT_TRUE(settle().empty()) << "a request for an older offer is stale";

  peer({ClipMsg::ImageRequest{kGen1 + 1}});
  const std::vector<ClipMsg> begin = {{ClipMsg::ImageBegin{kGen1 + 1, 2, 1, 8}},
                                      {ClipMsg::ImageChunk{kGen1 + 1, 0, small.rgba}}};
  EXPECT_EQ(settle(), begin);
  clock_.advance(49 * CLIP_TICK);
  EXPECT_TRUE(settle().empty());
  clock_.advance(CLIP_TICK);
  EXPECT_EQ(settle(), sent(ClipMsg::ImageChunk{kGen1 + 1, 0, small.rgba}));

  peer({ClipMsg::ImageAck{kGen1 + 1, 0}});
  EXPECT_EQ(settle(), sent(ClipMsg::ImageEnd{kGen1 + 1}));
  clock_.advance(100 * CLIP_TICK);
  EXPECT_TRUE(settle().empty());
}

// A multi-chunk image with a window of 128: the window refills as acknowledgements come in.
TEST_F(ClipSyncTest, OutgoingImageKeepsAtMost128ChunksInFlight) {
  start();
  const platform::ClipImage big = image_of(256, 200);  // 204,800 bytes = 200 chunks
  clipboard_.set_image(big);
  ASSERT_EQ(settle().size(), 1u);
  peer({ClipMsg::ImageRequest{kGen1}});
  auto out = settle();
  ASSERT_EQ(out.size(), 1u + 128u);
  for (std::uint32_t i = 0; i < 10; ++i) peer({ClipMsg::ImageAck{kGen1, i}});
  out = settle();
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(std::get<ClipMsg::ImageChunk>(out.front().body).index, 128u);
  // Acknowledge whatever arrives until the end comes; every chunk goes out exactly once.
  std::set<std::uint32_t> seen;
  for (std::uint32_t i = 0; i < 138; ++i) seen.insert(i);
  for (std::uint32_t i = 10; i < 138; ++i) peer({ClipMsg::ImageAck{kGen1, i}});
  for (int round = 0; round < 50; ++round) {
    out = settle();
    ASSERT_FALSE(out.empty());
    if (std::holds_alternative<ClipMsg::ImageEnd>(out.back().body)) break;
    for (const auto& m : out) {
      const auto& c = std::get<ClipMsg::ImageChunk>(m.body);
      EXPECT_TRUE(seen.insert(c.index).second) << c.index;
      peer({ClipMsg::ImageAck{kGen1, c.index}});
    }
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(out.back(), ClipMsg{ClipMsg::ImageEnd{kGen1}});
}

// An image is paced on the session's queue too: no chunk while it holds more than a window
// (128 chunks of 1,024 bytes), then the window; no resend while the queue is full again, and
// the resend clock of a chunk starts when the queue drained, not when the chunk was sent.
TEST_F(ClipSyncTest, OutgoingImageWaitsForTheSessionQueue) {
  sink_.queue = queued_.get();
  start();
  const platform::ClipImage big = image_of(256, 200);  // 200 chunks
  clipboard_.set_image(big);
  ASSERT_EQ(settle().size(), 1u);
  queued_->store(CLIP_IMAGE_WINDOW * protocol::IMAGE_CHUNK_SIZE + 1);
  peer({ClipMsg::ImageRequest{kGen1}});
  auto out = settle();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ClipMsg::ImageBegin>(out[0].body));
  clock_.advance(5s);
  EXPECT_TRUE(settle().empty());

  queued_->store(0);
  out = settle();
  ASSERT_EQ(out.size(), CLIP_IMAGE_WINDOW);
  EXPECT_GT(queued_->load(), CLIP_IMAGE_WINDOW * protocol::IMAGE_CHUNK_SIZE);
  clock_.advance(2s);
  EXPECT_TRUE(settle().empty()) << "nothing is resent while the window waits in the queue";
  queued_->store(0);  // it left
  EXPECT_TRUE(settle().empty());
  clock_.advance(CLIP_RESEND_AFTER_TICKS * CLIP_TICK);
  EXPECT_EQ(settle(),
            sent(ClipMsg::ImageChunk{
                kGen1, 0, std::vector<std::uint8_t>(big.rgba.begin(), big.rgba.begin() + 1024)}))
      << "nothing acknowledged: the oldest alone, 400 ms after it could leave";
  // A later chunk's acknowledgement shows the earlier ones lost: they go at the next tick.
  peer({ClipMsg::ImageAck{kGen1, 100}});
  EXPECT_EQ(settle().size(), 1u) << "chunk 128 into the freed place";
  clock_.advance(CLIP_TICK);
  EXPECT_EQ(settle().size(), 99u) << "1 to 99";
}

TEST_F(ClipSyncTest, IncomingChunksOutOfOrderAreAcknowledgedEachAndAssembled) {
  start();
  const platform::ClipImage img = image_of(25, 30);  // 3,000 bytes: chunks of 1024, 1024, 952
  auto chunk = [&](std::uint32_t i) {
    const std::size_t off = i * 1024u;
    const std::size_t end = std::min<std::size_t>(off + 1024, img.rgba.size());
    return ClipMsg{
        ClipMsg::ImageChunk{5, i,
                            protocol::Bytes(img.rgba.begin() + static_cast<std::ptrdiff_t>(off),
                                            img.rgba.begin() + static_cast<std::ptrdiff_t>(end))}};
  };
  peer({ClipMsg::ImageChunk{5, 0, {1, 2, 3}}});  // before any offer: dropped, no ack
  peer({ClipMsg::ImageOffer{5, 3000}});
  EXPECT_EQ(settle(), sent(ClipMsg::ImageRequest{5}));
  peer({ClipMsg::ImageBegin{5, 25, 30, 3000}});
  peer(chunk(2));
  peer(chunk(0));
  peer(chunk(0));                          // duplicate: acknowledged again, ignored
  peer({ClipMsg::ImageChunk{5, 3, {1}}});  // beyond the image: not acknowledged
  const std::uint64_t seq_before = clipboard_.sequence_number();
  peer(chunk(1));
  const std::vector<ClipMsg> acks = {{ClipMsg::ImageAck{5, 2}},
                                     {ClipMsg::ImageAck{5, 0}},
                                     {ClipMsg::ImageAck{5, 0}},
                                     {ClipMsg::ImageAck{5, 1}}};
  EXPECT_EQ(settle(), acks);
  EXPECT_EQ(clipboard_.get_image(), img);
  EXPECT_EQ(clipboard_.sequence_number(), seq_before + 1);
  // The end after completion changes nothing; the image is not offered back.
  peer({ClipMsg::ImageEnd{5}});
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(clipboard_.sequence_number(), seq_before + 1);
}

// An ImageBegin whose size disagrees with its pixel count is ignored, so its chunks are not
// even acknowledged and nothing reaches the clipboard.
TEST_F(ClipSyncTest, MismatchedImageBeginIsIgnored) {
  start();
  struct Case {
    std::uint32_t width, height, len;
  } cases[] = {{2, 1, 9}, {2, 1, 4}, {0, 0, 0}, {65536, 65536, 0}, {2, 1, 8}};
  std::uint32_t gen = 10;
  for (const auto& c : cases) {
    peer({ClipMsg::ImageOffer{gen, c.len}});
    peer({ClipMsg::ImageBegin{gen, c.width, c.height, c.len}});
    peer({ClipMsg::ImageChunk{gen, 0, protocol::Bytes(8, 7)}});
    const auto out = settle();
    const bool good = c.len == 8;
    ASSERT_EQ(out.size(), good ? 2u : 1u) << c.width << "x" << c.height << " " << c.len;
    EXPECT_EQ(clipboard_.get_image().has_value(), good);
    ++gen;
  }
}

TEST_F(ClipSyncTest, ReceivedContentIsWrittenButNotEchoed) {
  clipboard_.set_text("same");
  start();
  cells_.files_on_offer = true;
  const std::uint64_t seq = clipboard_.sequence_number();
  peer(text_msg("same"));  // equal to the start text: clipboard untouched
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(clipboard_.sequence_number(), seq);
  EXPECT_TRUE(cells_.remote_owns_clipboard);
  EXPECT_FALSE(cells_.files_on_offer);

  peer(text_msg("원격에서 온 글"));
  EXPECT_TRUE(settle().empty()) << "our own write is absorbed";
  EXPECT_EQ(clipboard_.get_text(), "원격에서 온 글");
  EXPECT_EQ(clipboard_.sequence_number(), seq + 1);
}

// Another program copies right after the thread wrote a received text, within the same round:
// the thread absorbs its own change only, and the copy is offered.
TEST_F(ClipSyncTest, ACopyRightAfterOurOwnWriteIsOfferedNotAbsorbed) {
  int copies = 0;
  CopiedRightAfterWrites backend(
      clipboard_, [&] { clipboard_.set_text("copied right after " + std::to_string(++copies)); });
  backend_ = &backend;
  start();
  for (int i = 1; i <= 3; ++i) {
    peer(text_msg("from the remote " + std::to_string(i)));
    EXPECT_EQ(settle(), std::vector{text_msg("copied right after " + std::to_string(i))});
  }
  EXPECT_EQ(clipboard_.get_text(), "copied right after 3");
}

TEST_F(ClipSyncTest, SharingOffStillWritesReceivedContentAndSendsLocalChangesLater) {
  sharing_ = false;
  start();
  peer(text_msg("from remote"));
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(clipboard_.get_text(), "from remote");

  clipboard_.set_text("copied elsewhere");
  EXPECT_TRUE(settle().empty());
  cells_.paste_to_target_request = true;
  settle();
  EXPECT_EQ(cells_.remote_paste_count.exchange(0), 0u) << "no remote paste while sharing is off";

  sharing_ = true;
  EXPECT_EQ(settle(), std::vector{text_msg("copied elsewhere")});
  cells_.paste_to_target_request = true;
  settle();
  EXPECT_EQ(cells_.remote_paste_count.exchange(0), 1u);
}

// Sharing switched off, local copies meanwhile (or none), sharing switched on again as the App
// does it (the flag, then a wake): the first look after it sends the clipboard's content once,
// the latest, when it changed meanwhile, and nothing when it did not. Switching on again
// without a copy in between sends nothing more.
TEST_F(ClipSyncTest, SharingSwitchedBackOnSendsWhatWasCopiedMeanwhileOnce) {
  struct Case {
    const char* what;
    std::function<void(platform::MemoryClipboard&)> copies;
    std::vector<ClipMsg> want;
  };
  const Case cases[] = {
      {"two texts",
       [](platform::MemoryClipboard& c) {
         c.set_text("first copy");
         c.set_text("second copy");
       },
       std::vector{text_msg("second copy")}},
      {"no copy", [](platform::MemoryClipboard&) {}, {}},
      // The offer's length is the latest image's: 3 x 1 pixels, not 2 x 2.
      {"two images",
       [](platform::MemoryClipboard& c) {
         c.set_image(image_of(2, 2));
         c.set_image(image_of(3, 1, 5));
       },
       sent(ClipMsg::ImageOffer{kGen1, 12})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clipboard_.set_text("before");
    sharing_ = true;
    start();
    sharing_ = false;
    cells_.wake_thread();
    c.copies(clipboard_);
    EXPECT_TRUE(settle().empty()) << "sent while sharing was off";
    sharing_ = true;
    cells_.wake_thread();
    EXPECT_EQ(settle(), c.want);
    sharing_ = false;
    cells_.wake_thread();
    EXPECT_TRUE(settle().empty());
    sharing_ = true;
    cells_.wake_thread();
    EXPECT_TRUE(settle().empty()) << "sent again with nothing copied";
    stop();
  }
}

TEST_F(ClipSyncTest, ACopyDuringATransferIsOfferedAfterIt) {
  start();
  clipboard_.set_image(image_of(2, 1));
  EXPECT_EQ(settle().size(), 1u);
  peer({ClipMsg::ImageRequest{kGen1}});
  EXPECT_EQ(settle().size(), 2u);  // begin and the one chunk
  clipboard_.set_text("during");
  EXPECT_TRUE(settle().empty());
  peer({ClipMsg::ImageAck{kGen1, 0}});
  const std::vector<ClipMsg> after = {{ClipMsg::ImageEnd{kGen1}}, text_msg("during")};
  EXPECT_EQ(settle(), after);
}

TEST_F(ClipSyncTest, StartResetsTheRequestCellsAndKeepsTheOthers) {
  cells_.remote_owns_clipboard = true;
  cells_.files_on_offer = true;
  cells_.remote_paste_count = 3;
  cells_.cancel_gen = 42;
  cells_.remote_paste_abort_count = 2;
  cells_.notice = "kept";
  set_clip_status(cells_, {10, 5, 1, 7, true, true});
  start();
  EXPECT_TRUE(settle().empty());
  EXPECT_FALSE(cells_.remote_owns_clipboard);
  EXPECT_FALSE(cells_.files_on_offer);
  EXPECT_EQ(cells_.remote_paste_count, 0u);
  EXPECT_EQ(cells_.cancel_gen, 0u);
  EXPECT_EQ(cells_.remote_paste_abort_count, 2u);
  EXPECT_EQ(cells_.notice, "kept");
  EXPECT_EQ(cells_.status, (clipfiles::ClipTransferStatus{10, 5, 1, 7, true, true}));
  reset_clip_status(cells_);
  EXPECT_EQ(cells_.status, clipfiles::ClipTransferStatus{});
}

TEST(ClipSync, FingerprintCoversTheSizeAndEveryByte) {
  const protocol::Bytes px(8, 0);
  const std::uint64_t fp = fingerprint_image(2, 1, px);
  EXPECT_NE(fp, fingerprint_image(1, 2, px));
  protocol::Bytes other = px;
  other[7] = 1;
  EXPECT_NE(fp, fingerprint_image(2, 1, other));
  // FNV-1a 64 of sixteen bytes 02 00.. 01 00.. and eight zeros, worked out by hand-free means:
  std::uint64_t h = 0xCBF29CE484222325ull;
  const std::uint8_t all[24] = {2, 0, 0, 0, 0, 0, 0, 0, 1};
  for (std::uint8_t b : all) h = (h ^ b) * 0x100000001B3ull;
  EXPECT_EQ(fp, h);
}

}  // namespace
}  // namespace quonvel::clip_sync
