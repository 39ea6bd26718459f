#pragma once
// A test fixture with a headless App: its settings in a folder of the test's own (XDG_CONFIG_HOME
// while the test runs), a fake clock and a fake window. Header only: GoogleTest is linked by the
// test programs, not by the test equipment library.

#include <stdlib.h>

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "viewer/app/app.h"
#include "viewer/app/testing/fake_app_window.h"

namespace quonvel::viewer::app::testing {

class HeadlessAppTest : public ::testing::Test {
 protected:
  explicit HeadlessAppTest(AppConfig config) {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    app_ = std::make_unique<App>(clock_, std::move(config));
    app_->window = window_;
  }
  ~HeadlessAppTest() override { ::unsetenv("XDG_CONFIG_HOME"); }

  base::testing::TempDir config_;
  base::testing::FakeClock clock_;
  std::shared_ptr<FakeAppWindow> window_ = std::make_shared<FakeAppWindow>();
  std::unique_ptr<App> app_;
};

}  // namespace quonvel::viewer::app::testing
