/*
 * Builds the App from the start-up configuration, then reads the remembered sign-in, the view mode
 * and this PC's device identifier from the settings files.
 */
#include "viewer/app/app.h"

#include <cstdio>

#include "viewer/app/settings_files.h"

namespace quonvel::viewer::app {

App::App(const base::Clock& clock, AppConfig config)
    : server(std::move(config.server)),
      signal_port(config.signal_port),
      stun_port(config.stun_port),
      connect_env(default_connect_env(config.relay_port)),
      screen(std::move(config.screen)),
      preview_session(config.preview_session),
      clock_(&clock) {
  RememberedLogin remembered = read_remembered_login();
  login_id = std::move(remembered.login_id);
  remember_id = remembered.remember_id;
  view_mode = read_view_mode();
  own_device_id = read_device_id();
  // The notices are kept for the first session and also printed now, one line each on the error
  // stream.
  settings_notices = settings_file_notices();
  for (const auto& notice : settings_notices) std::fprintf(stderr, "[viewer] %s\n", notice.c_str());
}

}  // namespace quonvel::viewer::app
