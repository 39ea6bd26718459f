#pragma once
// The failure type of the clipboard file-bundle code and the local file operations.

#include <string>
#include <system_error>
#include <utility>

namespace quonvel::protocol {

struct ClipfilesError {
  enum class Kind { PathTraversal, Io };

  Kind kind = Kind::Io;
  std::error_code io;  // the operating-system error when kind is Io
  std::string text;    // a failure of our own (kind Io, io empty): shown in place of io's text

  static ClipfilesError path_traversal() { return {Kind::PathTraversal, {}, {}}; }
  static ClipfilesError io_error(std::error_code ec) { return {Kind::Io, ec, {}}; }
  static ClipfilesError io_text(std::string text) { return {Kind::Io, {}, std::move(text)}; }

  // "path traversal blocked", or "io error: " and the text (else the system's text).
  std::string message() const;
  bool operator==(const ClipfilesError&) const = default;
};

std::string fmt_clipfiles_error(const ClipfilesError& e);

}  // namespace quonvel::protocol
