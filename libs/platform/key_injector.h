#pragma once
// Synthetic key presses on this PC, for the App's replay of a Ctrl+V that was held back while
// clipboard files arrived. Used on the main thread.

#include <memory>

namespace quonvel::platform {

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Control down, V down, V up, Control up, delivered as one batch. False when nothing could
  // be sent.
  virtual bool ctrl_v() = 0;
};

// The XTest form on its own connection to $DISPLAY; null when the display cannot be opened or
// lacks XTest.
std::unique_ptr<KeyInjector> make_xtest_key_injector();

}  // namespace quonvel::platform
