#pragma once
// The first screens of the window: the compact title bar "mini_top", the sign-in card (with
// its busy view and its message) and the e-mail code card. They draw into the current panel
// and only record what the operator asked for in the frame's ConsoleActions.

#include <optional>
#include <string>
#include <string_view>

#include "viewer/screens/console_types.h"

namespace quonvel::viewer::screens {

inline constexpr float kMiniTitleHeight = 44;

// The top panel "mini_top" across the window: logo and name, then minimise, maximise and
// close at the right; a drag on the panel moves the window, a double click maximises.
void draw_mini_title_bar(ConsoleActions& actions);

// The sign-in card in the current (central) panel. `busy`: the spinner and "로그인 중..."
// only. `message`: shown in red above the fields.
void draw_login_card(bool busy, std::optional<std::string_view> message, std::string& login_id,
                     std::string& password, bool& remember_id, ConsoleActions& actions);

// The code card in the current (central) panel.
void draw_otp_card(bool busy, std::string_view masked_email, std::string& otp_code,
                   bool& trust_device, ConsoleActions& actions);

// Keeps the ASCII digits of a code field and at most six of them.
void clean_otp_code(std::string& code);

// The footer under both cards.
inline constexpr std::string_view kFooterText = "v1.0.0 · Quonvel 원격 지원";

}  // namespace quonvel::viewer::screens
