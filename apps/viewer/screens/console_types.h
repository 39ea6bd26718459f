#pragma once
// What the pre-session screens record and edit: the per-frame ConsoleActions record that every
// widget of the sign-in, code, console and waiting screens writes into, the wake request of the
// power-on choices, and the console dialogs' states that outlive a frame (the App holds them).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quonvel::viewer::screens {

struct WakeRequest {
  std::string device_id;
  std::string method;  // "relay" or "router"
  std::optional<std::string> ddns_host;
  std::optional<std::uint16_t> forward_port;
  bool operator==(const WakeRequest&) const = default;
};

// The router power-on dialog: open while `target` is present. The texts stay after closing
// until the next opening overwrites them.
struct RouterDialog {
  std::optional<std::string> target;
  std::string alias, ddns_text, port_text;
};

// The rename dialog: open while `target` is present.
struct RenameDialog {
  std::optional<std::string> target;
  std::string text;
};

// The removal confirmation: (device identifier, alias), open while present.
using RemoveConfirm = std::optional<std::pair<std::string, std::string>>;

// Closes the rename dialog and forgets its text.
inline void close_rename_dialog(RenameDialog& dialog) {
  dialog.target.reset();
  dialog.text.clear();
}

// Everything the operator asked for during one frame. Created empty before the first pass,
// filled by the widgets of every pass (an entry set twice is still applied once) and applied
// to the App after the frame is on screen.
struct ConsoleActions {
  std::optional<std::uint8_t> slot_pick;
  bool window_minimize = false;
  bool close = false;
  bool window_move = false;
  bool window_toggle_maximize = false;
  bool login_request = false;
  bool refresh = false;
  bool back_or_exit = false;
  bool otp_submit = false;
  std::optional<std::string> connect;
  std::optional<WakeRequest> wake;
  std::optional<std::pair<std::string, std::string>> open_remove;
  std::optional<std::string> remove;
  std::optional<std::pair<std::string, std::string>> open_rename;
  std::optional<std::pair<std::string, std::string>> rename;
  std::optional<std::string> copy_text;
  bool operator==(const ConsoleActions&) const = default;
};

}  // namespace quonvel::viewer::screens
