#include "viewer/gpu/sdl_input_method.h"

#include <ibus.h>
#include <stdlib.h>

#include <cstring>

namespace quonvel::viewer::gpu {

namespace {

bool g_own = false;

// Sets an environment variable for the scope, remembering what it was.
void set_saving(const char* name, const char* value, std::string& old, bool& had) {
  const char* now = ::getenv(name);
  had = now != nullptr;
  if (now) old = now;
  ::setenv(name, value, 1);
}

void put_back(const char* name, const std::string& old, bool had) {
  if (had)
    ::setenv(name, old.c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace

std::string ibus_address() {
  const gchar* address = ibus_get_address();
  return address ? std::string(address) : std::string();
}

SdlInputMethodScope::SdlInputMethodScope() {
  const char* module = ::getenv("SDL_IM_MODULE");
  own_ = (!module || !*module || std::strcmp(module, "ibus") == 0) && !ibus_address().empty();
  g_own = own_;
  if (!own_) return;
  // SDL reads IBUS_ADDRESS as the name of the file holding the address: none is there.
  set_saving("IBUS_ADDRESS", "/nonexistent/quonvel-ibus-address", ibus_address_, had_ibus_address_);
  set_saving("XMODIFIERS", "@im=none", xmodifiers_, had_xmodifiers_);
}

SdlInputMethodScope::~SdlInputMethodScope() {
  if (!own_) return;
  put_back("IBUS_ADDRESS", ibus_address_, had_ibus_address_);
  put_back("XMODIFIERS", xmodifiers_, had_xmodifiers_);
}

bool own_input_method() { return g_own; }

}  // namespace quonvel::viewer::gpu
