#include "platform/clipboard_backend.h"

namespace quonvel::platform {

std::uint64_t MemoryClipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::uint64_t MemoryClipboard::own_write_sequence() {
  std::lock_guard lock(mutex_);
  auto it = own_writes_.find(std::this_thread::get_id());
  return it == own_writes_.end() ? 0 : it->second;
}

void MemoryClipboard::record_write() {
  ++sequence_;
  own_writes_[std::this_thread::get_id()] = sequence_;
}

TextResult MemoryClipboard::get_text() {
  std::lock_guard lock(mutex_);
  if (!text_) return std::unexpected(std::string("no text on the clipboard"));
  return *text_;
}

bool MemoryClipboard::set_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_ = std::string(text);
  image_.reset();
  files_.reset();
  record_write();
  return true;
}

std::optional<ClipImage> MemoryClipboard::get_image() {
  std::lock_guard lock(mutex_);
  return image_;
}

bool MemoryClipboard::set_image(const ClipImage& image) {
  if (static_cast<std::uint64_t>(image.width) * image.height * 4 != image.rgba.size()) {
    return false;
  }
  std::lock_guard lock(mutex_);
  image_ = image;
  text_.reset();
  files_.reset();
  record_write();
  return true;
}

bool MemoryClipboard::has_file_list() {
  std::lock_guard lock(mutex_);
  return files_.has_value();
}

std::optional<PathList> MemoryClipboard::get_file_list() {
  std::lock_guard lock(mutex_);
  return files_;
}

bool MemoryClipboard::set_file_list(const PathList& paths) {
  if (paths.empty()) return false;
  std::lock_guard lock(mutex_);
  files_ = paths;
  text_.reset();
  image_.reset();
  record_write();
  return true;
}

TextResult NullClipboard::get_text() {
  return std::unexpected(std::string("no display: clipboard unavailable"));
}

}  // namespace quonvel::platform
