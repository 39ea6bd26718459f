/*
 * Renders each error variant as one display string by applying a visitor with one overload per
 * variant through std::visit, so a variant added without its overload fails to compile. Text
 * variants get a short English prefix before their text; the browser-agent and device-limit
 * variants have fixed Korean texts.
 */
#include "client_core/core_error.h"

namespace quonvel::client_core {
namespace {

struct Display {
  std::string operator()(const CoreError::Signaling& e) const { return "signaling: " + e.text; }
  std::string operator()(const CoreError::Stun& e) const { return "stun: " + e.text; }
  std::string operator()(const CoreError::Punch& e) const { return "punch: " + e.text; }
  std::string operator()(const CoreError::Crypto& e) const { return "crypto: " + e.text; }
  std::string operator()(const CoreError::Rejected& e) const { return "rejected: " + e.reason; }
  std::string operator()(const CoreError::Locked& e) const { return "locked: " + e.reason; }
  std::string operator()(const CoreError::BrowserAgentNeedsWebRtc&) const {
    return "브라우저 상담원 번호 — WebRTC 경로 필요";
  }
  std::string operator()(const CoreError::DeviceLimit& e) const {
    // The limit is printed first and the current count second: DeviceLimit{3, 5} reads maximum 5,
    // current 3.
    return fmt::format("등록 가능한 PC 수(최대 {}대)를 모두 사용 중입니다 (현재 {}대)", e.limit,
                       e.count);
  }
  std::string operator()(const CoreError::Io& e) const { return "io: " + e.error.message(); }
};

}  // namespace

std::string CoreError::display() const { return std::visit(Display{}, value); }

}  // namespace quonvel::client_core
