#pragma once
// The console's dialogs, each its own window centred on the screen while its state is open:
// the router power-on dialog, the rename dialog and the removal confirmation. They edit their
// state in place and record a confirmed choice in ConsoleActions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/screens/console_types.h"

namespace quonvel::viewer::screens {

// The port of the router dialog: the trimmed text as a decimal 16-bit number, else 9.
std::uint16_t router_port(std::string_view port_text);
// The router dialog's wake request for its target.
WakeRequest router_wake_request(const RouterDialog& dialog);

// Each returns after drawing its window (when open); `confirmed` and `closed` tell what the
// pass did. The rename dialog's actions are applied by draw_rename_device_dialog itself after
// its window (the entry is taken before the dialog is closed).
struct DialogOutcome {
  bool confirmed = false;
  bool closed = false;
};
DialogOutcome draw_router_wol_dialog(RouterDialog& dialog, ConsoleActions& actions);
DialogOutcome draw_rename_device_dialog(RenameDialog& dialog, ConsoleActions& actions);
DialogOutcome draw_remove_device_dialog(RemoveConfirm& dialog, ConsoleActions& actions);

}  // namespace quonvel::viewer::screens
