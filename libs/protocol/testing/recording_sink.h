#pragma once
// A sink that keeps every application message sent to it, in order.

#include <mutex>
#include <utility>
#include <vector>

#include "protocol/message_sink.h"

namespace quonvel::protocol::testing {

class RecordingSink final : public AppMessageSink {
 public:
  void send(AppMessageKind kind, ByteView payload) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(kind, Bytes(payload.begin(), payload.end()));
  }
  std::vector<std::pair<AppMessageKind, Bytes>> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<AppMessageKind, Bytes>> messages_;
};

}  // namespace quonvel::protocol::testing
