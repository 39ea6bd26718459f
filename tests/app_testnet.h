#pragma once
// The App against quonvel-testnet as a separate process, driven through the idle step turn by
// turn, for the App's end-to-end tests: the service's addresses and CA file, a settings folder
// of the test's own, the sign-in with the e-mail code, a connection to a registered PC, and an
// orderly end of the session's threads.

#include <utility>  // before Boost (a Boost 1.74 header bug)

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "testnet_process.h"
#include "viewer/app/app.h"

namespace quonvel::viewer::app::testing {

class AppTestnet : public ::testing::Test {
 protected:
  // Makes root() and points XDG_CONFIG_HOME at config_dir().
  void SetUp() override;
  void TearDown() override;

  // Starts the service with `args` (in a folder of its own under root()) and makes the App for
  // it, with a fake window. Fatal failures on error.
  void start(std::vector<std::string> args = {});

  // Turns the idle step every 10 ms until `done` holds (real time, at most `limit`).
  template <typename Pred>
  bool turn_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      turn();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void turn();

  // Signs in as the sample account with the e-mail code and waits for its device list.
  void sign_in();
  // Asks for `device_id` as the console does and waits for the session (up to 60 s).
  void connect(const std::string& device_id);

  // The folder of the App's settings (XDG_CONFIG_HOME), and the test's own scratch folder.
  std::filesystem::path config_dir() const { return config_.path(); }
  const std::filesystem::path& root() const { return root_; }

  // The session's threads may outlive the test's objects: a clock that lives with the process.
  virtual const base::Clock& clock() { return base::system_clock(); }

  std::unique_ptr<e2e::TestnetProcess> process_;
  std::unique_ptr<App> app_;

 private:
  std::filesystem::path root_;
  base::testing::TempDir config_;
  std::size_t threads_before_ = 0;
};

}  // namespace quonvel::viewer::app::testing
