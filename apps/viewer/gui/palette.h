/*
 * Defines the colour constants as packed ImU32 values built with rgba, plus to_vec4 to unpack one
 * into four floats from 0 to 1.
 */
#pragma once
// The palette every screen paints with, as Dear ImGui colours (straight alpha, ABGR packed).
// Translucent entries carry their straight RGB; the GPU blends them with source alpha.

#include <imgui.h>

#include <cstdint>

namespace quonvel::viewer::gui {

// Red goes in the low byte and alpha in the high byte, e.g. ACCENT, rgba(0, 130, 230), packs to
// 0xFFE68200; alpha defaults to opaque.
constexpr ImU32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return (static_cast<ImU32>(a) << 24) | (static_cast<ImU32>(b) << 16) |
         (static_cast<ImU32>(g) << 8) | static_cast<ImU32>(r);
}

// The inverse of rgba, byte by byte, each byte divided by 255: ACCENT_SOFT's alpha of 115 becomes
// about 0.451.
inline ImVec4 to_vec4(ImU32 c) {
  return ImVec4((c & 0xff) / 255.0f, ((c >> 8) & 0xff) / 255.0f, ((c >> 16) & 0xff) / 255.0f,
                ((c >> 24) & 0xff) / 255.0f);
}

inline constexpr ImU32 TEXT = rgba(240, 242, 245);
inline constexpr ImU32 TEXT_MUTED = rgba(174, 176, 180);
inline constexpr ImU32 TEXT_DIM = rgba(107, 112, 120);
inline constexpr ImU32 ACCENT = rgba(0, 130, 230);
inline constexpr ImU32 ACCENT_PRESSED = rgba(0, 111, 201);
inline constexpr ImU32 ACCENT_SOFT = rgba(0, 130, 230, 115);
inline constexpr ImU32 PANEL_BG = rgba(15, 18, 22);
inline constexpr ImU32 SURFACE = rgba(21, 24, 30);
inline constexpr ImU32 CARD = rgba(27, 30, 36);
inline constexpr ImU32 FIELD = rgba(19, 22, 28);
inline constexpr ImU32 HOVER_FILL = rgba(35, 39, 45);
inline constexpr ImU32 BORDER = rgba(42, 46, 54);
inline constexpr ImU32 DISABLED_FILL = rgba(44, 48, 56);
inline constexpr ImU32 RED = rgba(229, 75, 75);
inline constexpr ImU32 ORANGE = rgba(224, 138, 43);
inline constexpr ImU32 GREEN = rgba(58, 210, 140);
inline constexpr ImU32 AMBER = rgba(245, 165, 36);
inline constexpr ImU32 WHITE = rgba(255, 255, 255);
inline constexpr ImU32 BLACK = rgba(0, 0, 0);

}  // namespace quonvel::viewer::gui
