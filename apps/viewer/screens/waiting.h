#pragma once
// The waiting screen: its title bar "kw_top" and the central panel, which shows the remote
// authentication number as boxes (support flow) or a spinner while the server is reached.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/screens/console_types.h"

namespace quonvel::viewer::screens {

inline constexpr float kWaitingTitleHeight = 48;

// The number's characters (code points), one box each.
std::vector<std::string> number_characters(std::string_view number);
// The row of n boxes: n × 60 + (n − 1) × 8 + 14 (the gap after the third box, always kept).
float number_row_width(std::size_t n);
// The left edge of box i from the row's left edge.
float number_box_offset(std::size_t i);

// The top panel "kw_top": logo, "Quonvel 콘솔", the signed-in name and the close button;
// a drag on it moves the window.
void draw_console_title_content(std::string_view display_name, ConsoleActions& actions);

// The central panel's content. `number`: the authentication number of the support flow;
// `phone_reconnecting`: a customer's phone is being reached again after its network changed.
// `end_cause`: why the viewer ended the session now being reconnected (empty: it did not).
void draw_waiting_panel(const std::optional<std::string>& number, bool phone_reconnecting,
                        ConsoleActions& actions, std::string_view end_cause = {});

}  // namespace quonvel::viewer::screens
