// The viewer's end of the keyboard helper link, over a socket pair with the test as the helper.

#include "viewer/app/kbhook_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "viewer/app/kbhook_helper.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using protocol::InputEvent;

class HelperLinkTest : public ::testing::Test {
 protected:
  HelperLinkTest() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    helper_end_ = pair[1];
    cells_ = HelperLinkCells{
        std::make_shared<HelperImeCell>(),          std::make_shared<App::HelperInputSlot>(),
        std::make_shared<std::atomic<bool>>(false), std::make_shared<PasteWatchFlag>(),
        std::make_shared<std::atomic<bool>>(false), &clock_};
    link_ = std::make_unique<HelperLink>(pair[0], cells_);
  }
  ~HelperLinkTest() override {
    link_.reset();
    ::close(helper_end_);
  }

  void send(std::vector<std::uint8_t> record) {
    ::send(helper_end_, record.data(), record.size(), MSG_NOSIGNAL);
  }
  // Sends a paste request after `records` and waits until the link has taken it: everything
  // before it has been applied then (one receiver thread, records in order).
  void send_all(std::vector<std::vector<std::uint8_t>> records) {
    for (auto& r : records) send(r);
    send({kHelperRecordPaste, 0, 0, 0});
    bool arrived = false;
    for (int i = 0; i < 1000 && !(arrived = cells_.paste_request->exchange(false)); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(arrived) << "the link stopped taking records";
  }
  void open_session() {
    auto ch = base::make_channel<InputEvent>();
    input_rx_ = std::move(ch.receiver);
    std::lock_guard lock(cells_.input->mutex);
    cells_.input->sender = std::move(ch.sender);
  }
  std::vector<InputEvent> sent() {
    std::vector<InputEvent> out;
    while (auto r = input_rx_.try_recv().value) out.push_back(*r);
    return out;
  }

  base::testing::FakeClock clock_;
  HelperLinkCells cells_;
  int helper_end_ = -1;
  std::unique_ptr<HelperLink> link_;
  base::Receiver<InputEvent> input_rx_;
};

TEST_F(HelperLinkTest, KeyRecordsReachTheSessionUnlessBlockedOrWithoutOne) {
  // No session: the key goes nowhere (and nothing breaks).
  send_all({{kHelperRecordKey, 0x5B, 0x00, 1}});
  open_session();
  send_all({{kHelperRecordKey, 0x5B, 0x00, 1}, {kHelperRecordKey, 0x09, 0x00, 0}});
  EXPECT_EQ(sent(),
            (std::vector<InputEvent>{InputEvent::key_down(0x5B), InputEvent::key_up(0x09)}));

  cells_.keys_blocked->store(true);
  send_all({{kHelperRecordKey, 0x5B, 0x00, 1}});
  EXPECT_TRUE(sent().empty());
  cells_.keys_blocked->store(false);
  // Too short, unknown types and empty records are ignored; the link goes on.
  send_all({{kHelperRecordKey, 0x41, 0x00}, {9, 1, 2, 3}, {}});
  EXPECT_TRUE(sent().empty());
}

TEST_F(HelperLinkTest, ImeReportIsStampedBeforeItsCountMoves) {
  clock_.advance(1234ms);
  const auto base_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now().time_since_epoch())
          .count();
  send_all({{kHelperRecordIme, 0x19, 0x00, 1}});
  EXPECT_EQ(cells_.ime->count.load(), 1u);
  EXPECT_EQ(cells_.ime->vk.load(), 0x19u);
  EXPECT_EQ(cells_.ime->stamp_ms.load(), static_cast<std::uint64_t>(base_ms));
  send_all({{kHelperRecordIme, 0x15}});  // too short
  EXPECT_EQ(cells_.ime->count.load(), 1u);
}

// The flag goes out at start and once at each change, and nothing in between: the link is a
// reliable socket pair, and an idle link leaves the process asleep.
TEST_F(HelperLinkTest, PasteWatchFlagGoesOutAtStartAndAtEachChange) {
  auto next_flag = [&](int wait_ms) {
    std::uint8_t byte = 0xFF;
    pollfd p{helper_end_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) == 1) ::recv(helper_end_, &byte, 1, 0);
    return byte;
  };
  constexpr std::uint8_t kNone = 0xFF;
  EXPECT_EQ(next_flag(5000), 0);
  EXPECT_EQ(next_flag(300), kNone) << "repeated without a change";
  cells_.paste_watch->store(true);
  EXPECT_EQ(next_flag(5000), 1);
  cells_.paste_watch->store(true);
  EXPECT_EQ(next_flag(300), kNone);
  cells_.paste_watch->store(false);
  EXPECT_EQ(next_flag(5000), 0);
  // A paste request record raises the App's flag.
  send({kHelperRecordPaste, 0, 0, 0});
  for (int i = 0; i < 500 && !cells_.paste_request->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(cells_.paste_request->load());
}

// The helper answers each flag once its grab is in place or gone; only an answer to "on" that
// holds the grab says a Ctrl+V typed now is caught.
TEST_F(HelperLinkTest, PasteWatchAnswersSayWhetherTheGrabIsHeld) {
  EXPECT_FALSE(link_->paste_watch_held());
  struct Case {
    std::vector<std::uint8_t> record;
    bool held;
  };
  const Case cases[] = {
      {{kHelperRecordPasteWatch, 1, 1, 0}, true},
      {{kHelperRecordPasteWatch, 1, 0, 0}, false},  // another program holds the keys
      {{kHelperRecordPasteWatch, 1, 1, 0}, true},
      {{kHelperRecordPasteWatch, 0, 0, 0}, false},
      {{kHelperRecordPasteWatch, 1, 1, 0}, true},
      {{kHelperRecordPasteWatch, 1, 0}, true},      // too short: ignored
      {{kHelperRecordPasteWatch, 0, 1, 0}, false},  // off, whatever the rest says
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.record));
    send_all({c.record});
    EXPECT_EQ(link_->paste_watch_held(), c.held);
  }
  // Nothing else moves: no key, no IME report.
  open_session();
  send_all({{kHelperRecordPasteWatch, 1, 1, 0}});
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(cells_.ime->count.load(), 0u);
}

}  // namespace
}  // namespace quonvel::viewer::app
