#include "platform/display_scale.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quonvel::platform {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<double> positive_number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim(*text);
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

double window_scale_from_settings(std::optional<std::string_view> gdk_scale,
                                  std::optional<std::string_view> xft_dpi) {
  double scale = 1.0;
  if (auto g = positive_number(gdk_scale)) {
    scale = *g;
  } else if (auto dpi = positive_number(xft_dpi)) {
    scale = *dpi / 96.0;
  }
  scale = std::round(scale * 4.0) / 4.0;
  return std::clamp(scale, kMinWindowScale, kMaxWindowScale);
}

std::optional<std::string_view> xft_dpi_resource(std::string_view resources) {
  constexpr std::string_view kName = "Xft.dpi:";
  while (!resources.empty()) {
    const std::size_t nl = resources.find('\n');
    std::string_view line = resources.substr(0, nl);
    resources = nl == std::string_view::npos ? std::string_view() : resources.substr(nl + 1);
    line = trim(line);
    if (line.starts_with(kName)) return trim(line.substr(kName.size()));
  }
  return std::nullopt;
}

double desktop_window_scale(const char* name) {
  std::optional<std::string_view> gdk;
  if (const char* env = std::getenv("GDK_SCALE")) gdk = env;
  std::string resources;
  if (Display* dpy = XOpenDisplay(name)) {
    // The resources as the desktop set them on the display (xrdb), read once at start.
    if (const char* text = XResourceManagerString(dpy)) resources = text;
    XCloseDisplay(dpy);
  }
  return window_scale_from_settings(gdk, xft_dpi_resource(resources));
}

}  // namespace quonvel::platform
