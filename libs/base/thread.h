#pragma once
// Detached worker threads that cannot take the process down with them.

#include <functional>
#include <string>

namespace quonvel::base {

// Starts `fn` on a detached thread named `name` (cut to the 15 characters Linux allows).
// An exception escaping `fn` is caught, written to the panic file as
// "thread '<name>' panicked: <what>", and ends only that thread.
void spawn_detached(std::string name, std::function<void()> fn);

}  // namespace quonvel::base
