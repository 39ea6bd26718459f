#pragma once
// Whether the program talks to the local ibus daemon itself (gui/ime_front.h) or leaves the
// input method to SDL. SDL's ibus path drops the keys ibus hands back (its forwarded key events)
// and every key ibus says it took, so where an ibus daemon is found and no other input method is
// asked for (SDL_IM_MODULE), SDL's video starts with its input-method support off: SDL finds
// no ibus address and no X input method while it starts.

#include <string>

namespace quonvel::viewer::gpu {

// Around SDL's video start.
class SdlInputMethodScope {
 public:
  SdlInputMethodScope();
  ~SdlInputMethodScope();
  SdlInputMethodScope(const SdlInputMethodScope&) = delete;
  SdlInputMethodScope& operator=(const SdlInputMethodScope&) = delete;

 private:
  bool own_ = false;
  std::string ibus_address_, xmodifiers_;
  bool had_ibus_address_ = false, had_xmodifiers_ = false;
};

// SDL's video was last started with its input-method support off: the program's own client
// takes the input method.
bool own_input_method();

// The daemon's address as ibus finds it (IBUS_ADDRESS, or its address files in the config
// folder for this display); empty when none is known or its daemon is gone.
std::string ibus_address();

}  // namespace quonvel::viewer::gpu
