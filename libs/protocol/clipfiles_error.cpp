/*
 * Turns a ClipfilesError into its message; text set by io_text is used in place of the error
 * code's message.
 */
#include "protocol/clipfiles_error.h"

namespace quonvel::protocol {

std::string ClipfilesError::message() const {
  if (kind == Kind::PathTraversal) return "path traversal blocked";
  return "io error: " + (text.empty() ? io.message() : text);
}

std::string fmt_clipfiles_error(const ClipfilesError& e) { return e.message(); }

}  // namespace quonvel::protocol
