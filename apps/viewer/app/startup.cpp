/*
 * Turns the command line and the environment into the viewer's start-up choices. The process may
 * run as the keyboard helper, which is found anywhere in the arguments; otherwise the options
 * after the program name and the preview variable together build the AppConfig that picks the
 * first screen. When SDL ends up with no usable window, the display variables explain why. The
 * functions share no state, and each result depends only on its arguments, the environment or
 * /proc/self/exe.
 */
#include "viewer/app/startup.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "viewer/app/settings_files.h"

namespace quonvel::viewer::app {

namespace {

// A leading '+' is dropped, and any text not starting with a digit is refused, so spaces and '-'
// never reach from_chars. The value must use every byte and fit T. For uint16_t, "70000" is out of
// range, "0x1" stops at 'x', and "+5" gives 5.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

DisplayEnv DisplayEnv::from_environment() {
  // Each pointer is null when its variable is unset.
  return {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("SDL_VIDEODRIVER")};
}

// A driver that shows windows gives none. A null driver, or one of the three windowless drivers,
// gets a reason: SDL_VIDEODRIVER when it chose that driver, otherwise DISPLAY, then
// WAYLAND_DISPLAY, then neither. For example, driver "dummy" with DISPLAY ":99" gives "cannot open
// the X display ":99" (DISPLAY)".
std::optional<std::string> no_display_message(const char* driver, const DisplayEnv& env) {
  const std::string_view name = driver ? driver : "";
  if (!name.empty() && name != "offscreen" && name != "dummy" && name != "evdev") {
    return std::nullopt;
  }
  // An empty value counts as unset, so {"", "", ""} falls through to the "not set" text.
  const auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  std::string why;
  if (!name.empty() && set(env.video_driver)) {
    // Asked for by name: the display may be there, unused.
    why = fmt::format("SDL_VIDEODRIVER=\"{}\" chooses a video driver that shows no window",
                      env.video_driver);
  } else {
    if (set(env.display)) {
      why = fmt::format("cannot open the X display \"{}\" (DISPLAY)", env.display);
    } else if (set(env.wayland_display)) {
      why = fmt::format(
          "no display: DISPLAY is not set, and the Wayland display \"{}\" "
          "(WAYLAND_DISPLAY) gives no window",
          env.wayland_display);
    } else {
      why = "no display: DISPLAY is not set (nor WAYLAND_DISPLAY)";
    }
    // SDL tried only the driver asked for.
    if (set(env.video_driver)) why += fmt::format(" with SDL_VIDEODRIVER=\"{}\"", env.video_driver);
  }
  return fmt::format(
      "quonvel-viewer: {}. It needs a graphical session to show its window: start it from the "
      "desktop, or set DISPLAY (for example DISPLAY=:0).",
      why);
}

// The scan starts at args[0], so the flag counts even as the program name, and the first
// occurrence wins. Each of the next two arguments becomes 0 when it is missing or does not parse;
// "70000" does not fit the uint16_t descriptor.
std::optional<HelperArgs> helper_mode(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--kbhook-helper") continue;
    HelperArgs h;
    if (i + 1 < args.size()) h.parent_pid = parse_unsigned<std::uint32_t>(args[i + 1]).value_or(0);
    if (i + 2 < args.size()) h.link_fd = parse_unsigned<std::uint16_t>(args[i + 2]).value_or(0);
    return h;
  }
  return std::nullopt;
}

// The scan starts at index 1 to skip the program name. The port helper sets the default before
// parsing and always consumes two slots, so a trailing "--signal-port" with no value resets an
// earlier 5000 back to 9443.
StartupOptions parse_options(const std::vector<std::string>& args) {
  StartupOptions o;
  std::size_t i = 1;
  auto port = [&](std::uint16_t& slot, std::uint16_t fallback) {
    slot = fallback;
    if (i + 1 < args.size()) slot = parse_unsigned<std::uint16_t>(args[i + 1]).value_or(fallback);
    i += 2;
  };
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a == "--server") {
      // The next argument is taken as the server even when it looks like an option: "--server
      // --stun-port 5" sets the server to "--stun-port", and "5" is then skipped as unknown.
      o.server = i + 1 < args.size() ? args[i + 1] : std::string();
      i += 2;
    } else if (a == "--signal-port") {
      port(o.signal_port, 9443);
    } else if (a == "--stun-port") {
      port(o.stun_port, 9444);
    } else if (a == "--relay-port") {
      port(o.relay_port, 9445);
    } else {
      // Names are compared case-sensitively, and unknown arguments are skipped one at a time, so
      // "--SERVER x" skips both words.
      ++i;
    }
  }
  o.server = trimmed_string(o.server);
  // A blank or missing server falls back to the first built-in host.
  if (o.server.empty()) o.server = builtin_gateway_hosts().front();
  return o;
}

bool env_value_equals(const char* value, std::string_view literal) {
  return value != nullptr && std::string_view(value) == literal;
}

// Each comparison is exact byte for byte, so "Connected" and "otp " set nothing. A single value
// matches at most one literal, so session and otp are never both set here.
PreviewSwitches preview_switches(const char* value) {
  PreviewSwitches p;
  for (const char* name : {"connected", "file", "quality", "recording", "mobile"}) {
    if (env_value_equals(value, name)) p.session = true;
  }
  p.otp = env_value_equals(value, "otp");
  return p;
}

AppConfig app_config_for(StartupOptions options, PreviewSwitches preview) {
  AppConfig c;
  c.server = std::move(options.server);
  c.signal_port = options.signal_port;
  c.stun_port = options.stun_port;
  c.relay_port = options.relay_port;
  c.preview_session = preview.session;
  // Session is checked first, so it wins over otp; with neither set, the App starts at the login
  // screen.
  if (preview.session) {
    c.screen = ScreenState::Session{};
  } else if (preview.otp) {
    c.screen = ScreenState::OtpPrompt{};
  } else {
    c.screen = ScreenState::Login{};
  }
  return c;
}

std::optional<std::filesystem::path> read_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  // The kernel marks an executable replaced or removed since it started.
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" to the link when the file is gone, so a path with that suffix
  // is refused.
  const std::string text = path.string();
  if (text.size() >= kDeleted.size() &&
      text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    return std::nullopt;
  }
  return path;
}

}  // namespace quonvel::viewer::app
