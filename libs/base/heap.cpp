/*
 * Tunes the arena count of glibc's malloc and hands free pages back to the system.
 */
#include "base/heap.h"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace quonvel::base {

bool bound_heap_arenas(int arenas) {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return false;
  // Any "arena_max" text in the tunables counts as the environment's own choice.
  if (const char* tunables = std::getenv("GLIBC_TUNABLES");
      tunables != nullptr && std::string_view(tunables).find("arena_max") != std::string_view::npos)
    return false;
  // `mallopt` returns 1 on success.
  return ::mallopt(M_ARENA_MAX, arenas) == 1;
}

void return_free_heap_pages() { ::malloc_trim(0); }

}  // namespace quonvel::base
