// modelpicture [PPM]: draws one game frame of a crowd of players with their held items and the
// local player's arms and gun, with cube models whose faces merge where they look alike and
// again with one quad per voxel face, in both fog modes, and compares the read-back pixels.
// Prints how many pixels differ and by how much, and how many show through the merged models;
// exits 1 when the pictures differ by more than rounding or when the comparison would prove
// nothing. PPM, when given, receives the merged picture of the texture-fog frame. Start it
// from the build folder under an X server.
#include "client_fixture.h"

#include "world/camera.h"
#include "base/config.h"
#include "world/gamestate.h"
#include "base/keybindings.h"
#include "render/model.h"
#include "world/movement.h"
#include "render/render.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Merging coplanar faces changes only where rounding falls: the colour of a fragment may move
// by a grey level or two, on few pixels. (In the light fog the spot above the camera, being
// a point light, lights each corner a shade differently, which flat shading shows.) More than
// that is a different picture.
constexpr int MAX_CHANNEL_DIFFERENCE = 2;
constexpr double MAX_DIFFERING_SHARE = 0.005;
// Holes at T-junctions: a pixel or two in a frame.
constexpr double MAX_HOLE_SHARE = 1e-4;
// The crowd must fill a fair part of the frame, and most of it must be compared, for the
// comparison to mean anything.
constexpr double MIN_CROWD_SHARE = 0.05;
constexpr double MAX_UNSTABLE_SHARE = 0.04;

constexpr int CROWD = 31;

using picture = std::vector<uint8_t>;

using depths = std::vector<float>;

// The frame's colours, and its depths when asked for.
picture draw_frame(depths* depth = nullptr)
{
    game_draw_frame();
    glFinish();
    const std::size_t count = static_cast<std::size_t>(settings.xres) * settings.yres;
    picture pixels(count * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, settings.xres, settings.yres, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    if (depth) {
        depth->resize(count);
        glReadPixels(0, 0, settings.xres, settings.yres, GL_DEPTH_COMPONENT, GL_FLOAT, depth->data());
    }
    window_swap_buffers();
    return pixels;
}

// Vertices of the quads every cube model holds (its octant copies left out).
long build_all(kv6_merge_rule rule)
{
    long vertices = 0;
    for (kv6_model& model : models) {
        if (model.voxel_count == 0)
            continue;
        kv6_build_cube_geometry(model, rule);
        vertices += model.face_runs.back() + model.face_runs_team.back();
    }
    return vertices;
}

// The local player looks along +x, a little down, at rows of players 2.5 to 22 units away,
// turned every way so that every face of every model shows somewhere; every tool, both teams,
// some crouching and one dead. Nobody moves, so that two frames differ only by their meshes.
void place_crowd(bool with_crowd, glm::vec3 nudge)
{
    const float now = gamestate_now();
    player_record& me = players[local_player_id];
    me.team = 0;
    me.alive = 1;
    me.connected = 1;
    me.tool = TOOL_GUN;
    me.weapon = 0;
    me.tool_use_time = me.tool_switch_time = me.raise_time = now - 10.0f;
    me.orientation = me.shown_orientation = {1.0f, -0.15f, 0.0f};
    me.velocity = {};
    camera_mode = CAMERA_FIRST_PERSON;
    me.view_position = me.position;
    camera_position = camera_player_eye(me);
    me.view_position += nudge;
    camera_rot_x = 1.72f;
    camera_rot_y = 1.5708f;

    int placed = 0;
    for (int id = 0; id < PLAYER_COUNT && placed < CROWD; id++) {
        if (id == local_player_id)
            continue;
        player_record& p = players[id];
        p = player_record{};
        if (!with_crowd)
            continue;
        const int row = placed / 8;
        const int seat = placed % 8;
        const float distance = 2.5f + 5.0f * row + 0.6f * seat;
        const float across = (seat - 3.5f) * (0.6f + 0.5f * row);
        const float heading = 0.8f * placed;
        p.connected = 1;
        p.alive = placed == 5 ? 0 : 1;
        p.team = static_cast<uint8_t>(placed % 2);
        p.tool = static_cast<uint8_t>(placed % 4);
        p.weapon = static_cast<uint8_t>(placed / 4 % 3);
        p.block_color = {200, 120, 40};
        p.keys = placed % 5 == 0 ? KEY_BIT_CROUCH : 0;
        p.position = camera_position + nudge + glm::vec3(distance, -1.6f - 0.05f * distance, across);
        p.view_position = p.position;
        p.orientation = p.shown_orientation = {std::cos(heading), 0.3f * std::sin(3.0f * heading), std::sin(heading)};
        p.tool_use_time = p.tool_switch_time = now - 10.0f;
        placed++;
    }
}

struct difference {
    long pixels = 0;
    int largest = 0;
};

difference compare(const picture& a, const picture& b, const std::vector<bool>& left_out)
{
    difference d;
    for (std::size_t i = 0; i < a.size(); i += 3) {
        if (left_out[i / 3])
            continue;
        int worst = 0;
        for (std::size_t c = 0; c < 3; c++)
            worst = std::max(worst, std::abs(a[i + c] - b[i + c]));
        d.pixels += worst > 0;
        d.largest = std::max(d.largest, worst);
    }
    return d;
}

void save_ppm(const char* path, const picture& p)
{
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", settings.xres, settings.yres);
    // GL rows run bottom up.
    for (int y = settings.yres - 1; y >= 0; y--)
        std::fwrite(p.data() + static_cast<std::size_t>(y) * settings.xres * 3, 1,
                    static_cast<std::size_t>(settings.xres) * 3, f);
    std::fclose(f);
}

// Where coplanar faces of two models overlap (a hand in a gun, a leg in the torso), which one
// shows is decided by depth rounding; any change to the vertices reshuffles those pixels, and
// so does moving the crowd by a few float steps, far less than a pixel. Pixels that change
// under such moves of either mesh are left out of the comparison.
constexpr std::array<glm::vec3, 6> NUDGES = {{{1e-4f, 0.0f, 0.0f}, {0.0f, 2e-4f, 0.0f}, {0.0f, 0.0f, -3e-4f},
                                              {-4e-4f, 3e-4f, 1e-4f}, {6e-4f, -5e-4f, 3e-4f}, {-2e-4f, -8e-4f, -7e-4f}}};

struct rule_pictures {
    long vertices;
    picture still;
    depths still_depth;
    std::vector<picture> nudged;
};

rule_pictures draw_with(kv6_merge_rule rule)
{
    rule_pictures r{build_all(rule), {}, {}, {}};
    place_crowd(true, {});
    r.still = draw_frame(&r.still_depth);
    for (const glm::vec3& nudge : NUDGES) {
        place_crowd(true, nudge);
        r.nudged.push_back(draw_frame());
    }
    return r;
}

std::vector<bool> unstable_pixels(const std::array<const rule_pictures*, 2>& rules)
{
    std::vector<bool> unstable(rules[0]->still.size() / 3, false);
    for (const rule_pictures* r : rules)
        for (const picture& nudged : r->nudged)
            for (std::size_t i = 0; i < unstable.size(); i++)
                if (!std::equal(nudged.begin() + 3 * i, nudged.begin() + 3 * i + 3, r->still.begin() + 3 * i))
                    unstable[i] = true;
    return unstable;
}

// Pixels where a shows something farther away than b. Where a merged rectangle's long edge
// passes a corner of the smaller faces beside it (a T-junction), the two are rasterised a
// hair apart and a pixel centre may fall between them: a hole that shows what lies behind.
// Silhouette pixels that rounding flips show farther things in either picture alike.
long seen_through(const depths& a, const depths& b)
{
    constexpr float DEPTH_TOLERANCE = 1e-4f;
    long count = 0;
    for (std::size_t i = 0; i < a.size(); i++)
        count += a[i] > b[i] + DEPTH_TOLERANCE;
    return count;
}

// One fog mode: true when the merged picture is the unmerged one up to rounding.
bool check(const char* fog_name, const char* ppm)
{
    const rule_pictures merged = draw_with(KV6_MERGE_SAME_LOOK);
    // With the same meshes, so that only the crowd tells the two apart.
    place_crowd(false, {});
    const picture empty = draw_frame();
    const rule_pictures unmerged = draw_with(KV6_MERGE_NONE);
    if (ppm)
        save_ppm(ppm, merged.still);

    const std::vector<bool> unstable = unstable_pixels({&merged, &unmerged});
    const std::vector<bool> everywhere(unstable.size(), false);
    const double total = static_cast<double>(unstable.size());
    const long unstable_count = std::count(unstable.begin(), unstable.end(), true);
    const difference crowd = compare(empty, merged.still, everywhere);
    const difference raw = compare(merged.still, unmerged.still, everywhere);
    const difference d = compare(merged.still, unmerged.still, unstable);
    std::printf("%s: %ld quads merged, %ld one per face; the crowd covers %.1f %% of %.0f pixels\n", fog_name,
                merged.vertices / 4, unmerged.vertices / 4, 100.0 * crowd.pixels / total, total);
    std::printf("%s: all pixels: %ld differ (%.4f %%), largest difference %d\n", fog_name, raw.pixels,
                100.0 * raw.pixels / total, raw.largest);
    std::printf("%s: leaving out the %.4f %% that a nudge of the crowd changes: %ld differ (%.4f %%), largest "
                "difference %d\n",
                fog_name, 100.0 * unstable_count / total, d.pixels, 100.0 * d.pixels / total, d.largest);
    const long holes = seen_through(merged.still_depth, unmerged.still_depth);
    std::printf("%s: pixels showing something farther away: %ld merged, %ld one quad per face\n", fog_name, holes,
                seen_through(unmerged.still_depth, merged.still_depth));
    bool ok = true;
    const auto fail = [&ok, fog_name](const char* why) {
        std::printf("%s: %s\n", fog_name, why);
        ok = false;
    };
    if (crowd.pixels < MIN_CROWD_SHARE * total)
        fail("the crowd is not in the picture");
    if (merged.vertices >= unmerged.vertices)
        fail("nothing was merged");
    if (unstable_count > MAX_UNSTABLE_SHARE * total)
        fail("too much of the picture changes under a nudge to compare");
    if (holes > MAX_HOLE_SHARE * total)
        fail("the merged models have holes");
    if (d.largest > MAX_CHANNEL_DIFFERENCE || d.pixels > MAX_DIFFERING_SHARE * total)
        fail("the merged models draw a different picture");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string map_path = "/tmp/modelpicture_" + std::to_string(getpid()) + ".vxl";
    client_fixture::start_once(map_path, {.adjust_settings = [] { settings.voxlap_models = 0; }, .after_map = {}});
    std::remove(map_path.c_str());
    key_state[BINDING_HIDE_HUD] = 1;
    bool ok = true;
    for (const int smooth : {0, 1}) {
        settings.smooth_fog = smooth;
        ok = check(smooth ? "light fog" : "texture fog", smooth == 0 && argc > 1 ? argv[1] : nullptr) && ok;
    }
    return ok ? 0 : 1;
}
