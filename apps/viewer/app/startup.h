#pragma once
// The viewer's start-up decisions: the process mode, the command line's options, the design
// preview switches and the App's first screen. The order of the steps is main.cpp's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/app/app.h"

namespace quonvel::viewer::app {

struct StartupOptions {
  std::string server;  // the built-in default gateway host when not given
  std::uint16_t signal_port = 9443;
  std::uint16_t stun_port = 9444;
  // Where the relay listens on the gateway's host (a local test service puts it elsewhere).
  std::uint16_t relay_port = 9445;
  bool operator==(const StartupOptions&) const = default;
};

// The keyboard helper's arguments: after "--kbhook-helper", the parent's process id and the
// descriptor of the helper's end of the link (0 when missing or not a number).
struct HelperArgs {
  std::uint32_t parent_pid = 0;
  std::uint16_t link_fd = 0;
  bool operator==(const HelperArgs&) const = default;
};

// Present when any argument, the program name included, is "--kbhook-helper".
std::optional<HelperArgs> helper_mode(const std::vector<std::string>& args);

// The options after the program name (args[0]); unknown arguments are ignored.
StartupOptions parse_options(const std::vector<std::string>& args);

// True exactly when the variable's value is present and equals the literal byte for byte.
bool env_value_equals(const char* value, std::string_view literal);

struct PreviewSwitches {
  bool session = false;
  bool otp = false;
  bool operator==(const PreviewSwitches&) const = default;
};
// The design preview switches from QUONVEL_VIEW_PREVIEW's value (null: absent).
PreviewSwitches preview_switches(const char* value);

// The sample masked address the code-card preview shows.
inline constexpr const char* kPreviewMaskedEmail = "a***@sample.kr";

// What the App is built with.
AppConfig app_config_for(StartupOptions options, PreviewSwitches preview);

// The variables that choose where the window shows (null: unset).
struct DisplayEnv {
  const char* display = nullptr;          // DISPLAY
  const char* wayland_display = nullptr;  // WAYLAND_DISPLAY
  const char* video_driver = nullptr;     // SDL_VIDEODRIVER
  static DisplayEnv from_environment();
};

// The message that the window has nowhere to show, naming what is missing, when SDL's video
// driver `driver` shows no window to a person (its off-screen, dummy and evdev drivers, which
// SDL falls back on without a display) or is null (SDL started none, and no display opens).
// Nothing for a driver that shows windows.
std::optional<std::string> no_display_message(const char* driver, const DisplayEnv& env);

// The running executable, read once at start from /proc/self/exe; nothing when the link
// cannot be read or names a file that has gone.
std::optional<std::filesystem::path> read_executable_path();

}  // namespace quonvel::viewer::app
