#pragma once
// A file's bytes mapped read-only: the font files and the cached atlas are read straight from
// the page cache, without copying them into memory of our own first.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

namespace quonvel::viewer::gui {

class MappedFile {
 public:
  // The regular file's whole content; nothing when it cannot be opened or mapped (an empty
  // file maps to no bytes).
  static std::optional<MappedFile> open(const std::filesystem::path& file);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quonvel::viewer::gui
