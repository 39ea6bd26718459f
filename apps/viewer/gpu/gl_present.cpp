#include "viewer/gpu/gl_present.h"

#include <GL/glx.h>

#include <cstring>

namespace quonvel::viewer::gpu {

namespace {

// The display whose errors are being caught (main thread only), whether one came, and the
// handler errors of every other display go on to.
Display* guarded = nullptr;
bool refused = false;
XErrorHandler previous = nullptr;

int catch_error(Display* display, XErrorEvent* e) {
  if (display == guarded) {
    refused = true;
    return 0;
  }
  return previous ? previous(display, e) : 0;
}

bool has_word(const char* list, const char* word) {
  const std::size_t n = std::strlen(word);
  for (const char* p = list; p && (p = std::strstr(p, word)) != nullptr; p += n) {
    const bool starts = p == list || p[-1] == ' ';
    if (starts && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

}  // namespace

std::optional<SubBufferPresenter> SubBufferPresenter::for_current_context() {
  Display* display = glXGetCurrentDisplay();
  GLXContext context = glXGetCurrentContext();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  if (display == nullptr || context == nullptr || drawable == 0) return std::nullopt;
  int screen = 0;
  if (glXQueryContext(display, context, GLX_SCREEN, &screen) != Success) return std::nullopt;
  if (!has_word(glXQueryExtensionsString(display, screen), "GLX_MESA_copy_sub_buffer")) {
    return std::nullopt;
  }
  auto* fn = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA"));
  if (fn == nullptr) return std::nullopt;
  SubBufferPresenter p;
  p.display_ = display;
  p.drawable_ = drawable;
  p.copy_ = reinterpret_cast<CopyFn>(fn);
  return p;
}

bool SubBufferPresenter::copy(int x, int y, int w, int h) const {
  // Xlib's default handler ends the process on an error; the refusal is caught instead, and
  // the server has to have answered the copy before the handler goes back. The software
  // rasteriser's copy waits for that itself (it reuses its shared-memory image): a sync of our
  // own would be a second round trip per frame, one more wake-up of this thread and the server's.
  auto* display = static_cast<Display*>(display_);
  guarded = display;
  refused = false;
  previous = XSetErrorHandler(&catch_error);
  copy_(display_, drawable_, x, y, w, h);
  if (LastKnownRequestProcessed(display) < NextRequest(display) - 1) XSync(display, False);
  XSetErrorHandler(previous);
  guarded = nullptr;
  return !refused;
}

}  // namespace quonvel::viewer::gpu
