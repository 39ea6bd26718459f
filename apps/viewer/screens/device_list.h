#pragma once
// The console's list of registered PCs: the side panel's content, one row per PC with its
// state, the right-click menu (rename, power-on, removal) and the power-on submenu.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/server_msg.h"
#include "viewer/screens/console_types.h"

namespace quonvel::viewer::screens {

using client_core::DeviceEntry;

inline constexpr float kDevicePanelWidth = 360;
inline constexpr float kDeviceRowHeight = 56;

// How a row shows its PC: the state text and colour, and whether a click connects.
struct DeviceRowLook {
  bool is_this_pc = false;
  bool connectable = false;
  std::string_view state_text;
  ImU32 state_colour = 0;
  ImU32 fill = 0;  // when not hovered
};
DeviceRowLook device_row_look(const DeviceEntry& device, std::string_view own_device_id);

// What the row's menu offers besides "이름 바꾸기…".
struct DeviceMenuEntries {
  bool power_on = false;  // the submenu "전원 켜기"
  bool remove = false;    // "목록에서 삭제"
  bool operator==(const DeviceMenuEntries&) const = default;
};
DeviceMenuEntries device_menu_entries(const DeviceEntry& device, bool is_this_pc);

// The side panel's content: heading, subtitle and the scrolled rows.
void draw_device_list(const std::vector<DeviceEntry>& devices, std::string_view own_device_id,
                      RouterDialog& router_dialog, ConsoleActions& actions);
void draw_device_rows(const std::vector<DeviceEntry>& devices, std::string_view own_device_id,
                      RouterDialog& router_dialog, ConsoleActions& actions);
// The content of one row's right-click menu (inside its popup).
void draw_device_context_menu(const DeviceEntry& device, bool is_this_pc,
                              RouterDialog& router_dialog, ConsoleActions& actions);
// The content of the submenu "전원 켜기".
void draw_wol_menu(const std::string& device_id, bool relay_wol_capable, bool router_wol_capable,
                   const std::string& alias, const std::optional<std::string>& ddns_host,
                   std::uint16_t wol_forward_port, RouterDialog& router_dialog,
                   ConsoleActions& actions);

inline constexpr std::string_view kNoRelayHint = "같은 네트워크에 켜진 PC가 없습니다";
inline constexpr std::string_view kNoRouterHint = "공유기 정보가 등록되지 않았습니다";

}  // namespace quonvel::viewer::screens
