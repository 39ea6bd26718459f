#pragma once
// A KeyInjector that only counts the Ctrl+V it was asked to type.

#include <atomic>

#include "platform/key_injector.h"

namespace quonvel::platform::testing {

class FakeKeyInjector final : public KeyInjector {
 public:
  bool ctrl_v() override {
    ++count_;
    return succeed_;
  }
  int count() const { return count_; }
  void set_succeed(bool succeed) { succeed_ = succeed; }

 private:
  std::atomic<int> count_{0};
  std::atomic<bool> succeed_{true};
};

}  // namespace quonvel::platform::testing
