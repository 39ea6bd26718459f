#pragma once
// The remote side's virtual-key codes for the physical keys of this keyboard. Keys without a
// code are not sent.

#include <SDL_scancode.h>

#include <cstdint>
#include <optional>

namespace quonvel::viewer::app {

std::optional<std::uint16_t> vk_for_scancode(SDL_Scancode code);

// Virtual keys the input rules name.
inline constexpr std::uint16_t kVkHangul = 0x15;
inline constexpr std::uint16_t kVkHanja = 0x19;
inline constexpr std::uint16_t kVkControl = 0x11;
inline constexpr std::uint16_t kVkControlLeft = 0xA2;
inline constexpr std::uint16_t kVkControlRight = 0xA3;
inline constexpr std::uint16_t kVkAltRight = 0xA5;
inline constexpr std::uint16_t kVkV = 0x56;

}  // namespace quonvel::viewer::app
