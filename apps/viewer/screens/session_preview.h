#pragma once
// Design previews of the session screen: with QUONVEL_VIEW_PREVIEW set the program opens on
// the session overlay filled with sample data, so it can be looked at without a remote PC.
// Further QUONVEL_PREVIEW_* variables pick details. Pure functions over an injected lookup of
// the environment, shared by the preview frame and the screen gallery.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

struct PreviewSwitches {
  std::string view;  // "connected", "file", "quality", "recording" or "mobile"
  std::string tab, view_mode, target, path, input, share;
  std::optional<std::uint8_t> throttle;  // the reported picture rate, at least 1
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Nothing unless QUONVEL_VIEW_PREVIEW names one of the five previews.
std::optional<PreviewSwitches> read_preview_switches(const EnvLookup& env);
// An unsigned 8-bit decimal number with an optional leading "+", raised to at least 1.
std::optional<std::uint8_t> parse_throttle_switch(std::string_view text);

// What the remote device kind allows (0 Windows, 1 phone, 2 Linux, 3 a fourth kind, else as 0).
struct PeerCapabilities {
  bool curtain = true, gaming = true, sound = true, ctrl_alt_del = true, file_transfer = true,
       clipboard = true;
  bool operator==(const PeerCapabilities&) const = default;
};
PeerCapabilities peer_capabilities(std::uint8_t kind);
// Sets the flags; a setting whose capability is gone is switched off with it.
void apply_peer_capabilities(gui::UiState& ui, const PeerCapabilities& caps);

// The sample data, once (while the sample code text is still empty), then what every preview
// frame sets (the session time of 503 s).
void apply_session_preview(gui::UiState& ui, const PreviewSwitches& switches, gui::Instant now);

}  // namespace quonvel::viewer::screens
