#pragma once
// The console's centre: the card on which the operator picks a free channel number for a
// support connection, with the links "새로고침" and "로그아웃" under the numbers. The card
// is centred vertically with its height measured in an earlier frame.

#include <cstdint>
#include <span>

#include "viewer/screens/console_types.h"

namespace quonvel::viewer::screens {

// Where the card's measured height lives in ImGui's storage.
inline constexpr const char* kSlotCardHeightKey = "slot_select_card_h";

// The height assumed before any was measured, for n shown numbers.
float assumed_slot_card_height(unsigned shown);

// The central panel's content of the console. A seat count of 0 shows one number.
void draw_slot_picker(std::uint8_t seat_count, std::span<const std::uint8_t> in_use,
                      ConsoleActions& actions);
// One row of number buttons: `count` numbers from `first`.
void slot_buttons(unsigned first, unsigned count, std::span<const std::uint8_t> in_use,
                  ConsoleActions& actions);
// The row with "새로고침" and "로그아웃".
void console_header_links(ConsoleActions& actions);

}  // namespace quonvel::viewer::screens
