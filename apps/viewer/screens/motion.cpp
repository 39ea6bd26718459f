/*
 * Scales animation steps given per 60th of a second to this pass's length, which is clamped to
 * 0..50 ms.
 */
#include "viewer/screens/motion.h"

#include <imgui.h>

#include <algorithm>

namespace quonvel::viewer::screens {

float pass_seconds() { return std::clamp(ImGui::GetIO().DeltaTime, 0.0f, 0.05f); }

float step_towards(float value, float target, float step_per_60th, float dt) {
  // For example, a step of 0.1 at dt 1/30 s moves 0.2.
  const float step = step_per_60th * dt * 60.0f;
  if (value < target) return std::min(value + step, target);
  return std::max(value - step, target);
}

}  // namespace quonvel::viewer::screens
