#include "base/thread.h"

#include <pthread.h>

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/diag.h"

namespace quonvel::base {

void spawn_detached(std::string name, std::function<void()> fn) {
  std::thread([name = std::move(name), fn = std::move(fn)] {
    if (!name.empty()) {
      std::string short_name = name.substr(0, 15);
      ::pthread_setname_np(::pthread_self(), short_name.c_str());
    }
    std::string label = name.empty() ? std::string("<unnamed>") : name;
    try {
      fn();
    } catch (const std::exception& e) {
      write_panic_file(fmt::format("thread '{}' panicked: {}", label, e.what()));
      fmt::print(stderr, "thread '{}' panicked: {}\n", label, e.what());
    } catch (...) {
      write_panic_file(fmt::format("thread '{}' panicked: unknown exception", label));
      fmt::print(stderr, "thread '{}' panicked: unknown exception\n", label);
    }
  }).detach();
}

}  // namespace quonvel::base
