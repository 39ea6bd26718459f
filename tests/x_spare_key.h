// Characters that are on no key of the X server's keyboard map, typed as a layout switch types
// them: each is bound to a spare key code just before its key is pressed. For the real-program
// tests; include it after the driver (Xlib's macros clash with names in its headers).
#pragma once

#include <string_view>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quonvel::e2e {

// The characters of UTF-8 text.
inline std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

// A key code the X server's keyboard map leaves unused, given one character after another, each
// until its key has been pressed and read; the code is left unused again at the end.
class SpareKey {
 public:
  SpareKey() : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_ == nullptr) return;
    int lo = 0, hi = 0;
    XDisplayKeycodes(dpy_, &lo, &hi);
    for (int code = hi; code >= lo && code_ == 0; --code) {
      int per = 0;
      KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(code), 1, &per);
      bool unused = true;
      for (int i = 0; syms != nullptr && i < per; ++i) unused = unused && syms[i] == NoSymbol;
      if (syms != nullptr) XFree(syms);
      if (unused) code_ = static_cast<KeyCode>(code);
    }
  }
  ~SpareKey() {
    if (dpy_ == nullptr) return;
    if (code_ != 0) bind(NoSymbol);
    XCloseDisplay(dpy_);
  }
  SpareKey(const SpareKey&) = delete;
  SpareKey& operator=(const SpareKey&) = delete;

  bool ok() const { return dpy_ != nullptr && code_ != 0; }

  // Binds the character to the code (the server tells every client the map changed), then taps
  // the key.
  void type(char32_t c) {
    bind(0x01000000 | c);  // the keysym of a Unicode character
    XTestFakeKeyEvent(dpy_, code_, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code_, False, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  void bind(KeySym sym) {
    XChangeKeyboardMapping(dpy_, code_, 1, &sym, 1);
    XSync(dpy_, False);
  }

  Display* dpy_;
  KeyCode code_ = 0;
};

}  // namespace quonvel::e2e
