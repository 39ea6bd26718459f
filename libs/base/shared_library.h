#pragma once
// Libraries the program opens when it first needs them instead of linking them: a linked library,
// and every library it brings, is loaded and relocated before main, ahead of the first window.

#include <dlfcn.h>

#include <expected>
#include <string>

namespace quonvel::base {

// Opens `soname` with every symbol bound now, on the calling thread; it stays loaded for the
// life of the process. The error is the loader's text.
inline std::expected<void*, std::string> open_shared_library(const char* soname) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : std::string(soname));
  }
  return library;
}

// Points `slot` at the library's function `name`; false when the library has none.
template <typename Fn>
bool bind_symbol(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  return slot != nullptr;
}

}  // namespace quonvel::base
