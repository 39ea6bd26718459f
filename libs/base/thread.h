#pragma once
// Worker threads that cannot take the process down with them.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quonvel::base {

// Starts `fn` on a detached thread named `name` (cut to the 15 characters Linux allows).
// An exception escaping `fn` is caught, written to the panic file as
// "thread '<name>' panicked: <what>", and ends only that thread.
void spawn_detached(std::string name, std::function<void()> fn);
// The same on a thread the caller joins: for a thread whose end its owner must see, with what it
// held let go (its TLS library state among it).
std::thread spawn_joinable(std::string name, std::function<void()> fn);

// Asks the kernel to give the calling thread turns of at most `turn` (it keeps its nice value
// and policy). A thread with turns shorter than those of the threads running may take a
// processor from them as soon as it wakes, instead of waiting for their turn to end (up to a
// few milliseconds on a busy machine). For threads that sleep until something arrives and then
// pass it on after a little work, on the way to the screen. Threads the caller starts later get
// the default turn again. Kernels from 6.12 on honour it; older ones take it and ignore it.
// False when the kernel refused or the thread does not run under the normal policies.
bool ask_for_short_turns(std::chrono::microseconds turn);

}  // namespace quonvel::base
