#pragma once
// The C library's heap as a long-running program needs it. Every thread that allocates gets an
// arena of its own (up to eight per core), and each session starts about a dozen threads that
// end with it: the next session's threads take other arenas or other places in them, and the
// pages the ended ones left half used stay with the process. A few arenas shared by all threads
// keep the heap the size of what is in use.

#include <cstddef>

namespace quonvel::base {

// Limits the heap to `arenas` arenas unless the environment already chose a limit
// (MALLOC_ARENA_MAX, or a glibc.malloc.arena_max tunable). Call before any thread starts.
// Whether the limit was set here.
bool bound_heap_arenas(int arenas);

// Gives the heap's free pages back to the system (all arenas, including pages inside them);
// worth calling after a large amount of memory was freed, such as a session's end.
void return_free_heap_pages();

}  // namespace quonvel::base
