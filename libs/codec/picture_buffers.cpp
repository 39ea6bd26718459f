/*
 * A small pool of byte vectors under one mutex: take hands out the newest kept buffer with enough
 * capacity, give keeps a returned one and drops the oldest beyond keep_, and share_picture wraps a
 * frame in a shared_ptr whose deleter gives its bytes back to the pool on whichever thread drops
 * the last reference.
 */
#include "codec/picture_buffers.h"

#include <utility>

namespace quonvel::codec {

std::vector<std::uint8_t> PictureBuffers::take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Searching from the back finds the most recently given buffer that fits.
  for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
    if (it->capacity() >= bytes) {
      std::vector<std::uint8_t> out = std::move(*it);
      // std::next(it).base() is the forward iterator to the same element the reverse iterator
      // names.
      free_.erase(std::next(it).base());
      return out;
    }
  }
  return {};
}

void PictureBuffers::give(std::vector<std::uint8_t>&& buffer) {
  if (buffer.capacity() == 0 || keep_ == 0) return;
  // Declared before the lock, so it is destroyed after the lock is released and the dropped buffer
  // is freed outside the mutex.
  std::vector<std::uint8_t> old;  // freed outside the lock
  std::lock_guard lock(mutex_);
  if (free_.size() >= keep_) {
    old = std::move(free_.front());
    free_.erase(free_.begin());
  }
  free_.push_back(std::move(buffer));
}

std::size_t PictureBuffers::kept() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

std::shared_ptr<const DecodedFrame> share_picture(DecodedFrame&& frame,
                                                  std::shared_ptr<PictureBuffers> buffers) {
  if (!buffers) return std::make_shared<const DecodedFrame>(std::move(frame));
  return std::shared_ptr<const DecodedFrame>(new DecodedFrame(std::move(frame)),
                                             [buffers = std::move(buffers)](const DecodedFrame* f) {
                                               // Made non-const above; only the sharing is const.
                                               auto* mine = const_cast<DecodedFrame*>(f);
                                               buffers->give(std::move(mine->bytes));
                                               delete mine;
                                             });
}

}  // namespace quonvel::codec
