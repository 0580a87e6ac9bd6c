// The fight's feedback in the 2D layer: the hit marker round the crosshair, the names above
// players and the red edge of low health. Each follows its setting; with all of them off
// nothing is added to the frame. Main thread only. Owns nothing.
#pragma once

#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

struct hud_batch;

// The frame being drawn: the window size in pixels and the HUD's vertical scale.
struct hud_feedback_frame {
    float w;
    float h;
    float sy;
    float now;
};

// Adds the marks due this frame to batch, under the rest of the HUD drawn after them.
void hud_feedback_draw(hud_batch& batch, const hud_feedback_frame& frame);

// Where a world point shows in a w x h window (y up from the bottom) under clip =
// projection * view; nothing for a point behind the camera or outside the view.
std::optional<glm::vec2> hud_feedback_screen_point(const glm::mat4& clip, glm::vec3 point, float w, float h);
