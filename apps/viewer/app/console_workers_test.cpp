// The outcome mappings of the console's sign-in requests, and what a worker does when it ends.

#include "viewer/app/console_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "viewer/app/testing/closed_port.h"

namespace quonvel::viewer::app {
namespace {

namespace cc = client_core;
using Outcome = std::expected<cc::Answered<cc::LoginResult>, cc::CoreError>;

Outcome answered(cc::LoginResult result) {
  return cc::Answered<cc::LoginResult>{std::move(result), "gate"};
}

TEST(ConsoleWorkers, LoginOutcomes) {
  cc::LoginResult::LoggedIn in{77, "이름", 3, {1, 3}, std::string("TOK")};
  struct Case {
    const char* name;
    Outcome outcome;
    LoginEvent login;
    std::optional<LoginEvent> refresh;
  };
  const Case cases[] = {
      {"logged in", answered({in}), LoginEvent::LoggedIn{LoginInfo{"이름", {1, 3}, "TOK", 77, 3}},
       LoginEvent::SessionRefreshed{{1, 3}}},
      {"code required", answered({cc::LoginResult::OtpRequired{"d***@x.test"}}),
       LoginEvent::OtpRequired{"d***@x.test"}, std::nullopt},
      {"refused: the reason alone", std::unexpected(cc::CoreError::Rejected{"틀린 비밀번호"}),
       LoginEvent::Failed{"틀린 비밀번호"}, std::nullopt},
      {"locked: the reason alone", std::unexpected(cc::CoreError::Locked{"잠긴 계정"}),
       LoginEvent::Failed{"잠긴 계정"}, std::nullopt},
      {"anything else: its display text", std::unexpected(cc::signaling("login timeout")),
       LoginEvent::Failed{cc::CoreError(cc::signaling("login timeout")).display()}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(login_event_from(c.outcome), c.login);
    EXPECT_EQ(refresh_event_from(c.outcome), c.refresh);
  }
  EXPECT_NE(cc::CoreError(cc::signaling("login timeout")).display(), "login timeout");
}

// A worker that ends tells the loop, after its sender is gone: a request that brought nothing
// (the gateway cannot be reached) is seen as ended by the turn that the notice causes.
std::atomic<int> notices{0};
std::atomic<bool> ended_at_notice{false};
std::optional<base::Receiver<std::vector<cc::DeviceEntry>>> watched;

TEST(ConsoleWorkers, AWorkerThatEndsTellsTheLoopAfterItsSenderIsGone) {
  notices = 0;
  ended_at_notice = false;
  auto [tx, rx] = base::make_channel<std::vector<cc::DeviceEntry>>();
  watched = std::move(rx);
  set_worker_end_notice([] {
    ended_at_notice = watched->try_recv().status == base::RecvStatus::Disconnected;
    ++notices;
  });
  spawn_device_list_worker(std::move(tx),
                           GatewayAccess{{"127.0.0.1"}, testing::closed_port(), "alice", "pw"});
  for (int i = 0; i < 1000 && notices.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The worker's thread is over before the test ends: nothing it held outlives it.
  join_console_workers();
  set_worker_end_notice(nullptr);
  EXPECT_EQ(notices.load(), 1);
  EXPECT_TRUE(ended_at_notice.load());
  watched.reset();
}

}  // namespace
}  // namespace quonvel::viewer::app
