#pragma once
// Small pieces every end-to-end test wants: waiting for a condition with a limit, a temporary
// folder of its own, and files of random bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <thread>

namespace quonvel::e2e {

// Checks `done` every 20 ms until it holds or `limit` has passed; whether it held.
template <typename Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A new empty folder in the system's temporary folder, its name starting with `prefix`; an empty
// path when none could be made.
std::filesystem::path make_temp_root(std::string_view prefix);

// Writes `size` bytes of a fixed pseudo-random sequence chosen by `seed` to `path`.
void write_random(const std::filesystem::path& path, std::size_t size, std::uint32_t seed);

}  // namespace quonvel::e2e
