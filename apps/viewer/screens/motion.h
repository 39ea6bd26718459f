#pragma once
// Animation steps of the overlay. The steps are given per pass at 60 passes a second and run on
// time, so a slide takes as long at 30 as at 120 passes a second.

namespace quonvel::viewer::screens {

// The length of this pass for animations: ImGui's frame time, at most 50 ms (a long idle gap
// before a pass must not make an animation jump).
float pass_seconds();
// Moves `value` towards `target` by `step_per_60th` × dt / (1/60 s), never past it.
float step_towards(float value, float target, float step_per_60th, float dt);

}  // namespace quonvel::viewer::screens
