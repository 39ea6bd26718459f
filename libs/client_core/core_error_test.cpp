/*
 * Checks every variant's display text, that fmt formatting gives the same text, and which variants
 * let a request move on to the next gateway entry point.
 */
#include "client_core/core_error.h"

#include <gtest/gtest.h>

namespace quonvel::client_core {
namespace {

TEST(CoreError, DisplayTexts) {
  struct Case {
    CoreError error;
    std::string text;
  };
  // Edge cases: an empty reason keeps its prefix, a multi-line reason passes through unchanged,
  // and the largest uint32 limit is printed in full.
  const Case cases[] = {
      {CoreError::Signaling{"ws closed"}, "signaling: ws closed"},
      {CoreError::Stun{"x"}, "stun: x"},
      {CoreError::Punch{"x"}, "punch: x"},
      {CoreError::Crypto{"x"}, "crypto: x"},
      {CoreError::Rejected{"denied"}, "rejected: denied"},
      {CoreError::Rejected{""}, "rejected: "},
      {CoreError::Locked{"잠김\n두 줄"}, "locked: 잠김\n두 줄"},
      {CoreError::BrowserAgentNeedsWebRtc{}, "브라우저 상담원 번호 — WebRTC 경로 필요"},
      {CoreError::DeviceLimit{3, 5}, "등록 가능한 PC 수(최대 5대)를 모두 사용 중입니다 (현재 3대)"},
      {CoreError::DeviceLimit{12000, 4294967295u},
       "등록 가능한 PC 수(최대 4294967295대)를 모두 사용 중입니다 (현재 12000대)"},
      {CoreError::Io{std::make_error_code(std::errc::connection_refused)},
       "io: " + std::make_error_code(std::errc::connection_refused).message()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    // The fmt formatter goes through display(), so both must agree for every case.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
  // size() counts UTF-8 bytes, not characters, so this pins the exact encoded text.
  EXPECT_EQ(CoreError(CoreError::BrowserAgentNeedsWebRtc{}).display().size(), 54u);
}

TEST(CoreError, OnlySignalingAndIoMoveOnToTheNextEntryPoint) {
  // Taking CoreError by value lets each variant below convert through the implicit constructor.
  auto moves_on = [](CoreError e) { return e.allows_next_entry_point(); };
  EXPECT_TRUE(moves_on(CoreError::Signaling{"x"}));
  EXPECT_TRUE(moves_on(CoreError::Io{std::make_error_code(std::errc::io_error)}));
  EXPECT_FALSE(moves_on(CoreError::Stun{"x"}));
  EXPECT_FALSE(moves_on(CoreError::Punch{"x"}));
  EXPECT_FALSE(moves_on(CoreError::Crypto{"x"}));
  EXPECT_FALSE(moves_on(CoreError::Rejected{"x"}));
  EXPECT_FALSE(moves_on(CoreError::Locked{"x"}));
  EXPECT_FALSE(moves_on(CoreError::BrowserAgentNeedsWebRtc{}));
  EXPECT_FALSE(moves_on(CoreError::DeviceLimit{1, 2}));
}

}  // namespace
}  // namespace quonvel::client_core
