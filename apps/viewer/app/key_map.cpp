/*
 * Translates an SDL physical scancode into the 16-bit virtual-key code sent to the remote side.
 * Letters, the digit row's 1 to 9, F1 to F12 and keypad 1 to 9 are contiguous in SDL, so each of
 * these maps by its offset from a base code. Every other supported key is listed one by one in the
 * switch. Any scancode not covered returns nullopt, and the header says such keys are not sent.
 */
#include "viewer/app/key_map.h"

namespace quonvel::viewer::app {

std::optional<std::uint16_t> vk_for_scancode(SDL_Scancode code) {
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
    // The offset from A is added to the base: SDL_SCANCODE_C is A plus 2, giving 0x43.
    return static_cast<std::uint16_t>(0x41 + (code - SDL_SCANCODE_A));
  }
  // SDL numbers the digit row 1..9, 0.
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) {
    // SDL_SCANCODE_5 is 4 past 1, giving 0x35. The 0 key comes after 9 in SDL, outside this range,
    // so it is handled in the switch.
    return static_cast<std::uint16_t>(0x31 + (code - SDL_SCANCODE_1));
  }
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) {
    // Only F1 to F12 are covered: F5 gives 0x70 + 4 = 0x74. F13 and higher reach the default case
    // and return nullopt.
    return static_cast<std::uint16_t>(0x70 + (code - SDL_SCANCODE_F1));
  }
  if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) {
    // Keypad 0 lies outside this range, so it is handled in the switch.
    return static_cast<std::uint16_t>(0x61 + (code - SDL_SCANCODE_KP_1));
  }
  switch (code) {
    case SDL_SCANCODE_0:
      return 0x30;
    case SDL_SCANCODE_KP_0:
      return 0x60;
    case SDL_SCANCODE_GRAVE:
      return 0xC0;
    case SDL_SCANCODE_BACKSLASH:
      return 0xDC;
    case SDL_SCANCODE_LEFTBRACKET:
      return 0xDB;
    case SDL_SCANCODE_RIGHTBRACKET:
      return 0xDD;
    case SDL_SCANCODE_COMMA:
      return 0xBC;
    case SDL_SCANCODE_EQUALS:
      return 0xBB;
    case SDL_SCANCODE_MINUS:
      return 0xBD;
    case SDL_SCANCODE_PERIOD:
      return 0xBE;
    case SDL_SCANCODE_APOSTROPHE:
      return 0xDE;
    case SDL_SCANCODE_SEMICOLON:
      return 0xBA;
    case SDL_SCANCODE_SLASH:
      return 0xBF;
    case SDL_SCANCODE_LALT:
      return 0xA4;
    case SDL_SCANCODE_RALT:
      // The right Alt, both Ctrl keys, Hangul and Hanja return the named constants from key_map.h,
      // which the input rules compare against. The other modifiers return literal codes, one per
      // side.
      return kVkAltRight;
    case SDL_SCANCODE_LCTRL:
      return kVkControlLeft;
    case SDL_SCANCODE_RCTRL:
      return kVkControlRight;
    case SDL_SCANCODE_LSHIFT:
      return 0xA0;
    case SDL_SCANCODE_RSHIFT:
      return 0xA1;
    // The window manager's keys reach the window while it holds the keyboard grab, so the
    // Windows keys come from here.
    case SDL_SCANCODE_LGUI:
      return 0x5B;
    case SDL_SCANCODE_RGUI:
      return 0x5C;
    case SDL_SCANCODE_BACKSPACE:
      return 0x08;
    case SDL_SCANCODE_CAPSLOCK:
      return 0x14;
    case SDL_SCANCODE_APPLICATION:
      return 0x5D;
    case SDL_SCANCODE_RETURN:
      // Keypad Enter below returns this same code, so the remote side gets the same key from both
      // Enter keys.
      return 0x0D;
    case SDL_SCANCODE_SPACE:
      return 0x20;
    case SDL_SCANCODE_TAB:
      return 0x09;
    case SDL_SCANCODE_ESCAPE:
      return 0x1B;
    case SDL_SCANCODE_PRINTSCREEN:
      return 0x2C;
    case SDL_SCANCODE_LANG1:
      return kVkHangul;
    case SDL_SCANCODE_LANG2:
      return kVkHanja;
    case SDL_SCANCODE_DELETE:
      return 0x2E;
    case SDL_SCANCODE_END:
      return 0x23;
    case SDL_SCANCODE_HOME:
      return 0x24;
    case SDL_SCANCODE_INSERT:
      return 0x2D;
    case SDL_SCANCODE_PAGEDOWN:
      return 0x22;
    case SDL_SCANCODE_PAGEUP:
      return 0x21;
    case SDL_SCANCODE_DOWN:
      return 0x28;
    case SDL_SCANCODE_LEFT:
      return 0x25;
    case SDL_SCANCODE_RIGHT:
      return 0x27;
    case SDL_SCANCODE_UP:
      return 0x26;
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return 0x90;
    case SDL_SCANCODE_KP_PLUS:
      return 0x6B;
    case SDL_SCANCODE_KP_PERIOD:
      return 0x6E;
    case SDL_SCANCODE_KP_DIVIDE:
      return 0x6F;
    case SDL_SCANCODE_KP_ENTER:
      return 0x0D;
    case SDL_SCANCODE_KP_MULTIPLY:
      return 0x6A;
    case SDL_SCANCODE_KP_MINUS:
      return 0x6D;
    // A scancode not handled above yields no code, so its press is not forwarded.
    default:
      return std::nullopt;
  }
}

}  // namespace quonvel::viewer::app
