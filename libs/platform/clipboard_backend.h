#pragma once
// The system clipboard as the clipboard thread sees it: a sequence number that changes with
// every new content, and text, an RGBA image or a list of files. The X11 form serves the
// CLIPBOARD selection; MemoryClipboard serves tests and runs without a display.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quonvel::platform {

struct ClipImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  bool operator==(const ClipImage&) const = default;
};

using PathList = std::vector<std::filesystem::path>;

// The clipboard's text, or why there is none (a text for the debug log, never shown).
using TextResult = std::expected<std::string, std::string>;

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // Changes whenever the clipboard's content changes, whoever changed it.
  virtual std::uint64_t sequence_number() = 0;
  // The sequence number that the latest successful set_* through this clipboard produced: a
  // caller absorbs exactly its own change, and a copy made after it keeps a later number.
  // Backends that cannot tell their own change apart report the current number.
  virtual std::uint64_t own_write_sequence() { return sequence_number(); }
  virtual TextResult get_text() = 0;
  virtual bool set_text(std::string_view text) = 0;
  virtual std::optional<ClipImage> get_image() = 0;
  virtual bool set_image(const ClipImage& image) = 0;
  // Whether the clipboard holds a list of at least one local file.
  virtual bool has_file_list() = 0;
  // Absent when the clipboard holds no file list (or an empty one).
  virtual std::optional<PathList> get_file_list() = 0;
  // False for an empty list; the clipboard is then left alone.
  virtual bool set_file_list(const PathList& paths) = 0;
  // Calls `notice` (on a thread of the clipboard's own) each time the sequence number moves,
  // until unwatch_changes(id). 0 when this clipboard cannot tell: its user then looks at the
  // number on a period of its own.
  virtual std::uint64_t watch_changes(std::function<void()> notice) {
    (void)notice;
    return 0;
  }
  virtual void unwatch_changes(std::uint64_t id) { (void)id; }
};

// A clipboard held in memory. Thread-safe, so a test can play "another program" copying.
// Writes count as "own" for the thread that made them, so a test thread copying plays another
// program beside the clipboard thread.
class MemoryClipboard final : public ClipboardBackend {
 public:
  std::uint64_t sequence_number() override;
  std::uint64_t own_write_sequence() override;
  TextResult get_text() override;
  bool set_text(std::string_view text) override;
  std::optional<ClipImage> get_image() override;
  bool set_image(const ClipImage& image) override;
  bool has_file_list() override;
  std::optional<PathList> get_file_list() override;
  bool set_file_list(const PathList& paths) override;

 private:
  void record_write();  // under mutex_

  std::mutex mutex_;
  std::uint64_t sequence_ = 1;
  std::map<std::thread::id, std::uint64_t> own_writes_;
  std::optional<std::string> text_;
  std::optional<ClipImage> image_;
  std::optional<PathList> files_;
};

// The clipboard of a process without a display: always empty, never changes, refuses writes.
class NullClipboard final : public ClipboardBackend {
 public:
  std::uint64_t sequence_number() override { return 0; }
  TextResult get_text() override;
  bool set_text(std::string_view) override { return false; }
  std::optional<ClipImage> get_image() override { return std::nullopt; }
  bool set_image(const ClipImage&) override { return false; }
  bool has_file_list() override { return false; }
  std::optional<PathList> get_file_list() override { return std::nullopt; }
  bool set_file_list(const PathList&) override { return false; }
};

// The process's clipboard: the X11 one when $DISPLAY opens, else a NullClipboard. Made once
// by the App and handed to each session's clipboard thread.
std::unique_ptr<ClipboardBackend> open_clipboard_backend();

}  // namespace quonvel::platform
