#pragma once
// Picture memory handed from one decoded picture to the next. A 1080p picture is 3 MB: memory
// that new has to be faulted in (and zeroed by the kernel) page by page before the first byte of
// the picture lands in it, which cost the decoder about a tenth of its time. The decoder takes
// its pictures' storage from here, and whoever drops the last reference to a shared picture gives
// the storage back, on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/decoded_frame.h"

namespace quonvel::codec {

// Thread-safe. Keeps at most `keep` buffers; the oldest goes when more come back.
class PictureBuffers {
 public:
  explicit PictureBuffers(std::size_t keep = 4) : keep_(keep) {}

  // A returned buffer with room for `bytes` when one is kept (holding an old picture, to be
  // written over), else an empty vector.
  std::vector<std::uint8_t> take(std::size_t bytes);
  void give(std::vector<std::uint8_t>&& buffer);
  std::size_t kept() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::size_t keep_;
};

// The picture, shared; its bytes go back to `buffers` (when given) after the last holder drops
// it.
std::shared_ptr<const DecodedFrame> share_picture(DecodedFrame&& frame,
                                                  std::shared_ptr<PictureBuffers> buffers);

}  // namespace quonvel::codec
