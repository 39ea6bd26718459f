#pragma once
// The window scale factor the desktop asks for on X11: how many window pixels a logical pixel
// of the interface takes (fonts, layout, the renderer's surface and the pointer follow it).
// X11 gives a window no scale of its own; desktops say it in two places, read in this order:
//  1. GDK_SCALE in the environment: the session's explicit whole-window scale (GNOME and GTK
//     programs, also set by hand for one program); it wins where it is set, as it does for GTK;
//  2. the X resource Xft.dpi, divided by 96: the desktop-wide setting every desktop writes (GNOME,
//     KDE, Xfce; `xrdb`), which Qt and most toolkits without GDK_SCALE follow;
//  3. otherwise 1.
// The result is rounded to a quarter (the steps desktops offer) and kept within 1 to 4: a
// setting below 96 dpi does not shrink the interface, and a mistyped one does not blow it up.

#include <optional>
#include <string_view>

namespace quonvel::platform {

inline constexpr double kMinWindowScale = 1.0;
inline constexpr double kMaxWindowScale = 4.0;

// The scale from the two settings' texts (each absent when not set). A text that is not a
// positive number counts as not set.
double window_scale_from_settings(std::optional<std::string_view> gdk_scale,
                                  std::optional<std::string_view> xft_dpi);

// The value of Xft.dpi in an X resource database text (the RESOURCE_MANAGER property's form:
// "name:\tvalue" lines); none when it has no such line.
std::optional<std::string_view> xft_dpi_resource(std::string_view resources);

// Reads both settings for the display `name` (null: the one DISPLAY names): GDK_SCALE from the
// environment, Xft.dpi from the display's resources. 1 when the display cannot be opened.
double desktop_window_scale(const char* name);

}  // namespace quonvel::platform
