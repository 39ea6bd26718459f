/*
 * A gtest fixture that runs quonvel-testnet as a child process and drives an App against it one
 * idle step at a time. SetUp makes the scratch root and points XDG_CONFIG_HOME at a temp folder.
 * start() must come before any turn: it launches the service, counts threads, waits for its
 * addresses and builds the App from them. sign_in() and connect() push the App through login, the
 * e-mail code and a session. TearDown asks the session to end, waits for the thread count to fall
 * back, stops the service and removes the root.
 */
#include "app_testnet.h"

#include <stdlib.h>

#include "client_core/gateway_ws_fwd.h"
#include "e2e_support.h"
#include "testnet_login.h"
#include "viewer/app/console_workers.h"
#include "viewer/app/idle_step.h"
#include "viewer/app/settings_files.h"
#include "viewer/app/testing/fake_app_window.h"

namespace quonvel::viewer::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts this process's threads as the entries of /proc/self/task; if the folder cannot be read it
// returns the count so far, 0 at first.
std::size_t thread_count() {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// The port of a "host:port" address the service printed.
std::uint16_t port_of(const std::string& addr) {
  return static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

}  // namespace

void AppTestnet::SetUp() {
  root_ = e2e::make_temp_root("quonvel_app_e2e");
  ASSERT_FALSE(root_.empty());
  ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
}

void AppTestnet::start(std::vector<std::string> args) {
  process_ = std::make_unique<e2e::TestnetProcess>(root_ / "net", std::move(args));
  ASSERT_TRUE(process_->started());
  // Counted with the service's log reader running: it ends only with the service.
  threads_before_ = thread_count();
  auto at = e2e::wait_until_ready(*process_);
  ASSERT_TRUE(at);
  app_ = std::make_unique<App>(clock(),
                               AppConfig{"127.0.0.1", at->gateway_port, port_of(at->stun_addr)});
  app_->connect_env.relay_port = port_of(at->relay_addr);
  app_->window = std::make_shared<FakeAppWindow>();
}

void AppTestnet::TearDown() {
  if (app_ && app_->session) {
    // Sets the end flag, then sends a wake event so a thread blocked on input sees the flag before
    // shut_down.
    app_->session->handle.end_request->store(true);
    app_->session->handle.input_tx.send(protocol::InputEvent::wake());
    std::this_thread::sleep_for(200ms);
    app_->session->shut_down();
  }
  if (app_) app_->cancel_support_connection();
  app_.reset();
  // The session's threads are detached: let them end before the process does, or they run
  // into what the exit tears down (the TLS library's state among it).
  auto until = std::chrono::steady_clock::now() + 10s;
  // Gives up after 10 s rather than hang, so TearDown always finishes.
  while (thread_count() > threads_before_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  process_.reset();
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
  ::unsetenv(client_core::kCaFileEnv);
  ::unsetenv("XDG_CONFIG_HOME");
}

void AppTestnet::turn() { run_idle_step(*app_); }

void AppTestnet::sign_in() {
  app_->login_id = "demo@quonvel.test";
  app_->password = "demo-password";
  app_->login_requested = true;
  ASSERT_TRUE(turn_until([&] { return !app_->login_busy; }));
  ASSERT_EQ(app_->screen, ScreenState(ScreenState::OtpPrompt{})) << process_->log();
  // The six-digit code is captured from the service's log.
  auto code = process_->wait_for(R"(e-mail code for demo@quonvel\.test: (\d{6}))", 5s);
  ASSERT_TRUE(code) << process_->log();
  // The idle step reads this receiver; otp_busy stays true until it takes the worker's answer.
  auto ch = base::make_channel<LoginEvent>();
  app_->login_rx = std::move(ch.receiver);
  app_->otp_busy = true;
  spawn_verify_otp_worker(
      std::move(ch.sender),
      {gateway_hosts(app_->server), app_->signal_port, "demo@quonvel.test", "demo-password"},
      {*code, true, "e2e", "vwr00000000000000000000000000"});
  ASSERT_TRUE(turn_until([&] { return !app_->otp_busy; }));
  ASSERT_EQ(app_->screen, ScreenState(ScreenState::Console{})) << process_->log();
  // The console's first turn asks for the device list.
  ASSERT_TRUE(turn_until([&] { return !app_->devices.empty(); }));
}

void AppTestnet::connect(const std::string& device_id) {
  app_->pending_connect = device_id;
  ASSERT_TRUE(turn_until([&] { return app_->session.has_value(); }, 60s)) << process_->log();
}

}  // namespace quonvel::viewer::app::testing
