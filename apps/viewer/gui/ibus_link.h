#pragma once
// The input method's connection for ImeFront: an input context of the local ibus daemon, on a
// connection and a thread of this program's own (the window library's ibus support is kept off,
// see gpu/sdl_input_method.h). The thread runs the connection's main loop; the calls made on
// the main thread are handed to it, and what the input method sends (commits, the composition,
// the keys it hands back, the answers to the presses) is kept for ImeLink::take_news, with
// `wake` called so the main loop looks.

#include <functional>
#include <memory>

#include "viewer/gui/ime_front.h"

namespace quonvel::viewer::gui {

// Connects on a thread of its own; none without an address. The link is not ready() until the
// input context exists (and never when the daemon does not answer).
std::unique_ptr<ImeLink> connect_ibus(std::function<void()> wake);

}  // namespace quonvel::viewer::gui
