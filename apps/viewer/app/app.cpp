#include "viewer/app/app.h"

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
}

}  // namespace quonvel::viewer::app
