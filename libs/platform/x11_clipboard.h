#pragma once
// The X11 form of the clipboard: the CLIPBOARD selection, served and read by a thread of its
// own ("clip-x11") on its own X connection and hidden window.
//
// Every call is carried out by that thread and waits for it, so the object may be used from any
// one thread at a time (the session's clipboard thread). While we hold content we own
// CLIPBOARD and serve TARGETS, UTF8_STRING, text/plain;charset=utf-8, STRING, image/png,
// text/uri-list and x-special/gnome-copied-files, large data through INCR; reads then return the
// held content without asking ourselves. Reads of another owner's data convert once, wait at
// most 1 s (INCR transfers at most 5 s and 64 MiB in all) and give up quietly.
//
// The sequence number counts XFixes selection-owner notifications on CLIPBOARD (owner set, owner
// window destroyed, owner client gone). A set returns only after its own notification was
// counted; the number that notification got is own_write_sequence(), so a caller absorbs its own
// change and never one that another program made right after it.

#include <cstdint>
#include <memory>

#include "platform/clipboard_backend.h"

namespace quonvel::platform {

class X11Clipboard final : public ClipboardBackend {
 public:
  // Connects to `display_name` (nullptr: $DISPLAY). Null when the display cannot be opened or
  // lacks the XFixes extension.
  static std::unique_ptr<X11Clipboard> open(const char* display_name = nullptr);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::uint64_t sequence_number() override;
  std::uint64_t own_write_sequence() override;
  TextResult get_text() override;
  bool set_text(std::string_view text) override;
  std::optional<ClipImage> get_image() override;
  bool set_image(const ClipImage& image) override;
  bool has_file_list() override;
  std::optional<PathList> get_file_list() override;
  bool set_file_list(const PathList& paths) override;
  std::uint64_t watch_changes(std::function<void()> notice) override;
  void unwatch_changes(std::uint64_t id) override;

  // How many transfers went through INCR (diagnostics for tests and the benchmark).
  struct IncrCounts {
    std::uint64_t reads = 0;
    std::uint64_t sends = 0;
  };
  IncrCounts incr_counts() const;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quonvel::platform
