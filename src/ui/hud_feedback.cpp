/*
 * Turns hit times, player records and local health into quads and text added to the frame's batch.
 * hud_feedback_draw checks the settings and the camera mode, then adds the red edge, the names and
 * the marker in that order. Nothing is kept here between frames: fades follow from f.now and the
 * times stored in combat_feedback. Lengths are in HUD pixels and become window pixels through
 * f.sy.
 */
#include "ui/hud_feedback.h"

#include "base/config.h"
#include "render/font.h"
#include "render/hud_batch.h"
#include "render/render.h"
#include "render/text_cache.h"
#include "world/camera.h"
#include "world/feedback.h"
#include "world/gamestate.h"
#include "world/world_step.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

namespace {

constexpr float QUARTER_TURN = 1.5707964f;
constexpr float EIGHTH_TURN = 0.7853982f;
// The marker's four strokes, in HUD pixels at 600 lines: from the crosshair's centre to their
// inner ends, and their length. A kill's strokes reach farther out.
constexpr float HIT_MARKER_GAP = 6.0f;
constexpr float HIT_MARKER_LENGTH = 7.0f;
constexpr float KILL_MARKER_LENGTH = 11.0f;
constexpr float MARKER_THICKNESS = 2.0f;
constexpr float NAME_SIZE = 8.0f;
constexpr float NAME_ABOVE_HEAD = 1.5f;  // world units above a player's position: over the head
constexpr int EDGE_BANDS = 12;
constexpr float EDGE_BAND = 4.0f;  // HUD pixels at 600 lines
constexpr float EDGE_OPACITY = 0.55f;

void draw_marker_strokes(hud_batch& batch, const hud_feedback_frame& f, float length)
{
    // Distance to a stroke's middle, so the inner end stays at the gap for either length: a hit's
    // stroke covers 6 to 13 HUD pixels from the centre, a kill's 6 to 17.
    const float reach = (HIT_MARKER_GAP + length / 2) * f.sy;
    for (int k = 0; k < 4; k++) {
        // Gives 45, 135, 225 and 315 degrees. The same angle places the stroke and turns it, so
        // the four form an X pointing at the centre.
        const float angle = EIGHTH_TURN + k * QUARTER_TURN;
        hud_batch_rotated(batch, 0, f.w / 2 + reach * std::cos(angle), f.h / 2 + reach * std::sin(angle),
                          length * f.sy, MARKER_THICKNESS * f.sy, angle);
    }
}

// A kill outranks the hit that made it: while its marker lasts, it is the one shown.
void draw_hit_marker(hud_batch& batch, const hud_feedback_frame& f)
{
    const float kill = feedback_fade(f.now - combat_feedback.kill_time, KILL_MARKER_SECONDS);
    const float hit = feedback_fade(f.now - combat_feedback.hit_time, HIT_MARKER_SECONDS);
    if (kill > 0) {
        // The square root holds the marker bright for longer: a fade of 0.25 still gives half
        // opacity.
        hud_batch_color(batch, 1, 0.15f, 0.1f, std::sqrt(kill));
        draw_marker_strokes(batch, f, KILL_MARKER_LENGTH);
    } else if (hit > 0) {
        hud_batch_color(batch, 1, 1, 1, std::sqrt(hit));
        draw_marker_strokes(batch, f, HIT_MARKER_LENGTH);
    }
}

void draw_name(hud_batch& batch, const hud_feedback_frame& f, const player_record& p, glm::vec2 at)
{
    // font_find takes only a size, so the face has to be selected first.
    font_select(FONT_TERMINAL);
    const float size = NAME_SIZE * f.sy;
    const font_entry* font = font_find(size);
    if (!font)
        return;
    // The view ends at the first zero byte, so the name must be terminated.
    const std::string_view name(p.name.data());
    const std::array<uint8_t, 3> c = teams[p.team].color;
    hud_batch_color(batch, c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f);
    text_cache_text(batch, *font, at.x - font_text_width(*font, size, name) / 2, at.y + size, size, name);
}

void draw_names(hud_batch& batch, const hud_feedback_frame& f)
{
    const player_record& me = players[local_player_id];
    // A viewer on neither side counts every player as a teammate in the query below.
    const bool spectator = !(me.team == 0 || me.team == 1);
    const render_view view = render_view_from_camera();
    const glm::mat4 clip = view.projection * view.view;
    for (int id = 0; id < PLAYER_COUNT; id++) {
        const player_record& p = players[id];
        if (id == local_player_id)
            continue;
        const name_tag_query q = {
            .living = p.connected && p.alive && (p.team == 0 || p.team == 1),
            .teammate = spectator || p.team == me.team,
            .distance = glm::distance(p.position, camera_position),
            .under_crosshair = crosshair_target.player == id,
        };
        if (!feedback_name_shown(q))
            continue;
        const glm::vec3 above = p.position + glm::vec3(0, NAME_ABOVE_HEAD, 0);
        // The name goes as soon as this anchor leaves the view, even if part of the body still
        // shows.
        if (const auto at = hud_feedback_screen_point(clip, above, f.w, f.h))
            draw_name(batch, f, p, *at);
    }
}

// Bands of falling opacity from the window's edge inwards.
void draw_low_health_edge(hud_batch& batch, const hud_feedback_frame& f)
{
    const player_record& me = players[local_player_id];
    const float strength = feedback_low_health_strength(local_counters.health, me.alive);
    if (strength <= 0)
        return;
    const float band = EDGE_BAND * f.sy;
    for (int k = 0; k < EDGE_BANDS; k++) {
        // Opacity falls from 0.55 of strength at the outermost band to a twelfth of that at the
        // innermost.
        hud_batch_color(batch, 0.8f, 0, 0, EDGE_OPACITY * strength * (EDGE_BANDS - k) / EDGE_BANDS);
        const float in = k * band;
        // The side bands are shorter by one band at each end, so corners are not blended twice. At
        // 800 x 600 with scale 1, ring 1 has in = 4, span_w = 792 and span_h = 584.
        const float span_w = f.w - 2 * in, span_h = f.h - 2 * in - 2 * band;
        hud_batch_rect(batch, 0, in, f.h - in, span_w, band);              // top
        hud_batch_rect(batch, 0, in, in + band, span_w, band);             // bottom
        hud_batch_rect(batch, 0, in, f.h - in - band, band, span_h);       // left
        hud_batch_rect(batch, 0, f.w - in - band, f.h - in - band, band, span_h);  // right
    }
}

}  // namespace

std::optional<glm::vec2> hud_feedback_screen_point(const glm::mat4& clip, glm::vec3 point, float w, float h)
{
    const glm::vec4 c = clip * glm::vec4(point, 1.0f);
    // Dividing by a negative w would mirror a point behind the camera into the window. The negated
    // test also rejects NaN, as does the one below.
    if (!(c.w > 0))
        return std::nullopt;
    const glm::vec3 ndc = glm::vec3(c) / c.w;
    if (!(std::fabs(ndc.x) <= 1 && std::fabs(ndc.y) <= 1 && std::fabs(ndc.z) <= 1))
        return std::nullopt;
    // Maps -1..1 onto the window: ndc.x = 0.5 at w = 800 gives 600.
    return glm::vec2((ndc.x + 1) / 2 * w, (ndc.y + 1) / 2 * h);
}

void hud_feedback_draw(hud_batch& batch, const hud_feedback_frame& f)
{
    // The helpers change the batch's colour, so it is put back at the end for whatever is drawn
    // next.
    const std::array<uint8_t, 4> color_before = batch.color;
    const bool first_person = camera_mode == CAMERA_FIRST_PERSON;
    if (settings.low_health_edge && first_person)
        draw_low_health_edge(batch, f);
    if (settings.name_tags && camera_mode != CAMERA_OVERVIEW)
        draw_names(batch, f);
    if (settings.hit_marker && first_person)
        draw_hit_marker(batch, f);
    batch.color = color_before;
}
