/*
 * Renders the voxel models with a small software rasteriser and writes the results as PNG sheets.
 * Each sheet function sets up a camera in a frame, places models in it directly or as a posed
 * figure, and returns the picture or blits it into a tile. Drawing a model turns its visible cell
 * faces into screen quads, two triangles each, which a depth buffer sorts. Models are looked up by
 * path in a table of pointers into the caller's vector, so that vector must stay unchanged while
 * the sheets are drawn.
 */
#include "preview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "canvas.h"

namespace {

constexpr rgba TEAM_BLUE{44, 117, 255, 255}, TEAM_GREEN{44, 200, 60, 255};
constexpr rgba BACKDROP{150, 170, 190, 255};

// One render target: the picture, one depth per pixel stored row by row, and the combined camera
// matrix. Depths start at the largest float, so the first surface on a pixel wins. Nothing resets
// them, so a new view needs a new frame.
struct frame {
    canvas picture;
    std::vector<float> depth;
    glm::mat4 view_projection;

    frame(int w, int h, const glm::mat4& vp)
        : picture(w, h, BACKDROP), depth(static_cast<size_t>(w) * h, std::numeric_limits<float>::max()),
          view_projection(vp)
    {
    }
};

// Barycentric fill of one screen triangle with a z-buffer.
void triangle(frame& f, const glm::vec3 p[3], rgba colour)
{
    // The bounding box is clamped to the picture; for a triangle wholly outside, the lower bound
    // passes the upper one and the loops do not run.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
    const int x1 = std::min(f.picture.width - 1, static_cast<int>(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
    const int y1 = std::min(f.picture.height - 1, static_cast<int>(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
    // Twice the signed area. Its sign follows the winding and cancels in the weights, so both
    // windings fill. For (0,0), (4,0), (0,4) it is 16, and the pixel centre (1.5, 1.5) gets
    // weights 0.25, 0.375 and 0.375.
    const float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    // A face seen edge-on collapses to a line, and the weights would divide by nearly zero.
    if (std::fabs(area) < 1e-6f)
        return;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float w0 = ((p[1].x - px) * (p[2].y - py) - (p[2].x - px) * (p[1].y - py)) / area;
            const float w1 = ((p[2].x - px) * (p[0].y - py) - (p[0].x - px) * (p[2].y - py)) / area;
            const float w2 = 1 - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0)
                continue;
            // These depths are already divided by w, so they vary linearly over the screen and
            // plain weights are right under perspective too.
            const float z = w0 * p[0].z + w1 * p[1].z + w2 * p[2].z;
            float& d = f.depth[static_cast<size_t>(y) * f.picture.width + x];
            if (z < d) {
                d = z;
                f.picture.at(x, y) = colour;
            }
        }
}

// Takes a corner in cell units to pixels plus depth. Returns false, with out untouched, for a
// corner behind the eye or almost level with it, where the division by w would blow up or mirror
// the point.
bool project(const frame& f, const glm::mat4& m, glm::vec3 corner, glm::vec3& out)
{
    const glm::vec4 clip = f.view_projection * m * glm::vec4(corner, 1);
    if (clip.w <= 0.01f)
        return false;
    const glm::vec3 ndc = glm::vec3(clip) / clip.w;
    // Picture rows grow downward, so y is flipped: in a picture 400 x 300, ndc (0, 1) becomes
    // pixel position (200, 0).
    out = {(ndc.x + 1) * 0.5f * f.picture.width, (1 - ndc.y) * 0.5f * f.picture.height, ndc.z};
    return true;
}

rgba scaled(rgba c, float k)
{
    // Clamped before the cast, since converting an out-of-range float to uint8_t is undefined.
    auto ch = [k](uint8_t v) { return static_cast<uint8_t>(std::clamp(v * k, 0.0f, 255.0f)); };
    return {ch(c.r), ch(c.g), ch(c.b), 255};
}

// The client's model light: a fixed direction in world space and a level of 0.5 in the open,
// as ambient and diffuse alike, so a cell shows between half and all of its colour as its
// normal turns towards the light.
float model_light(const glm::mat4& placement, const voxel_grid& g, int x, int y, int z)
{
    // Only the direction of the normal counts: the mat3 below drops the placement's translation,
    // and normalize removes a uniform scale such as the one a carried intel has.
    const auto n = kv6_normal(kv6_normal_index(g, x, y, z));
    // File axes (z down) to model space (X = x, Y = up, Z = y), then into the world.
    const glm::vec3 world = glm::normalize(glm::mat3(placement) * glm::vec3(n[0], -n[2], n[1]));
    return 0.5f + 0.5f * std::max(0.0f, glm::dot(world, glm::normalize(glm::vec3(0, -1, 1))));
}

// Draws a model the way the client's cube style does: placed at `placement`, scaled,
// moved to its pivot, each visible face in its fixed shade and lit by its cell's normal,
// team cells in the team colour.
void draw_model(frame& f, const model_asset& a, const glm::mat4& placement, rgba team)
{
    const kv6_shape& s = a.shape;
    // The pivot shift comes after the scale, so it is in cells. A rifle with ypivot 12 at 0.05 a
    // cell has the near edge of its cell y = 12 at the placement's origin.
    const glm::mat4 m = glm::translate(glm::scale(placement, glm::vec3(a.scale)),
                                       glm::vec3(-s.xpivot, -s.zpivot, -s.ypivot));
    struct face {
        uint8_t bit;
        float shade;
        // Listed in order round the face, so that splitting into corners 0, 1, 2 and 0, 2, 3
        // covers it without overlap.
        glm::vec3 corners[4]; // in cell units, model space X = x, Y = z, Z = y
    };
    static const face FACES[] = {
        {KV6_FACE_UP, 1.0f, {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}},
        {KV6_FACE_DOWN, 0.6f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
        {KV6_FACE_NEG_Y, 0.95f, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {KV6_FACE_POS_Y, 0.9f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
        {KV6_FACE_NEG_X, 0.85f, {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}},
        {KV6_FACE_POS_X, 0.8f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    };
    const voxel_grid& g = s.grid;
    for (int x = 0; x < g.xsiz; x++)
        for (int y = 0; y < g.ysiz; y++)
            for (int z = 0; z < g.zsiz; z++) {
                if (!g.solid(x, y, z))
                    continue;
                const uint8_t visible = kv6_visible_faces(g, x, y, z);
                // Skips buried cells, as kv6_encode does, before the costly part: lighting a cell
                // searches all 256 normals.
                if (!visible)
                    continue;
                const uint32_t c = static_cast<uint32_t>(g.get(x, y, z));
                // Any cell of colour 0 takes the team colour at three quarters: blue (44, 117,
                // 255) becomes (33, 87, 191).
                const rgba base = c == TEAM ? scaled(team, 0.75f) : rgba{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
                const float light = model_light(placement, g, x, y, z);
                for (const face& fc : FACES) {
                    if (!(visible & fc.bit))
                        continue;
                    glm::vec3 p[4];
                    bool ok = true;
                    // One corner that fails to project drops the whole face; nothing is clipped
                    // against the near plane.
                    for (int i = 0; i < 4; i++)
                        ok = ok && project(f, m, fc.corners[i] + glm::vec3(x, z, y), p[i]);
                    if (!ok)
                        continue;
                    const rgba colour = scaled(base, fc.shade * light);
                    const glm::vec3 t1[3] = {p[0], p[1], p[2]}, t2[3] = {p[0], p[2], p[3]};
                    triangle(f, t1, colour);
                    triangle(f, t2, colour);
                }
            }
}

// --- the rig, with the client's post-multiplied transform steps ---

struct rig {
    // Each step multiplies on the right, so it acts in the frame left by the steps before it, and
    // the last one called reaches the model first.
    glm::mat4 m{1.0f};
    void translate(float x, float y, float z) { m = glm::translate(m, {x, y, z}); }
    void rotate(float degrees, float x, float y, float z) { m = glm::rotate(m, glm::radians(degrees), {x, y, z}); }
    void scale(float s) { m = glm::scale(m, glm::vec3(s)); }
    // Turns local +x onto the given direction, yaw first and then pitch. Models face local +z, so
    // callers that want them to look that way follow with a 90 degree turn about y. A zero vector
    // leaves the frame unturned.
    void point_at(float dx, float dy, float dz)
    {
        const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (l != 0)
            dx /= l, dy /= l, dz /= l;
        rotate(-std::atan2(dz, dx) * 180.0f / static_cast<float>(M_PI), 0, 1, 0);
        if (dy != 0)
            rotate(std::asin(dy) * 180.0f / static_cast<float>(M_PI), 0, 0, 1);
    }
};

// The sheets fill this by position, so a change in the order of the fields must be carried into
// their initialisers.
struct pose {
    glm::vec3 at;     // view position
    glm::vec3 facing; // unit orientation
    bool crouch = false, carries_intel = false, dead = false;
    std::string item; // held model, empty for none
    rgba team = TEAM_BLUE;
};

using model_table = std::map<std::string, const model_asset*>;

// Places the parts of one player round a joint above the view position. A path missing from the
// table, including the item's, makes at() throw.
void draw_figure(frame& f, const model_table& t, const pose& p)
{
    const glm::vec3 d = p.facing;
    if (p.dead) {
        rig r;
        r.translate(p.at.x, p.at.y + 0.25f, p.at.z);
        // The direction's y is dropped so that a body lies level whatever way the player was
        // looking.
        r.point_at(d.x, 0, d.z);
        r.rotate(90, 0, 1, 0);
        draw_model(f, *t.at("kv6/playerdead.kv6"), r.m, p.team);
        return;
    }
    const float h = p.crouch ? 0.79999995f : 0.85f;
    const model_asset& torso = *t.at(p.crouch ? "kv6/playertorsoc.kv6" : "kv6/playertorso.kv6");
    const model_asset& leg = *t.at(p.crouch ? "kv6/playerlegc.kv6" : "kv6/playerleg.kv6");
    // A fresh frame at the joint for each part, so the head's pitch does not reach the torso. When
    // standing, the head's bottom and the torso's top both lie 0.05 below it.
    auto base = [&] {
        rig r;
        r.translate(p.at.x, p.at.y + h, p.at.z);
        return r;
    };
    rig head = base();
    head.point_at(d.x, d.y, d.z);
    head.rotate(90, 0, 1, 0);
    draw_model(f, *t.at("kv6/playerhead.kv6"), head.m, p.team);
    rig body = base();
    body.point_at(d.x, 0, d.z);
    body.rotate(90, 0, 1, 0);
    draw_model(f, torso, body.m, p.team);
    if (p.carries_intel) {
        const model_asset& intel = *t.at("kv6/intel.kv6");
        const kv6_shape &ts = torso.shape, &is = intel.shape;
        rig r = base();
        // Turns local +z to the player's back, so no further quarter turn is needed.
        r.point_at(-d.z, 0, d.x);
        const float k = p.crouch ? 0.125f : 0.25f;
        // Standing, the z step is 0.1 * (1.5 + 2.5) = 0.4; the case reaches 0.25 back towards the
        // body, to 0.15, which is the torso's back face.
        r.translate(torso.scale * (ts.grid.xsiz - is.grid.xsiz) * 0.5f,
                    -torso.scale * (ts.zpivot - ts.grid.zsiz * 0.5f + is.grid.zsiz * k),
                    torso.scale * (ts.ypivot + is.ypivot));
        // Follows the translation, which is in world units. The factor 0.1 / 0.2 cancels the
        // intel's own scale, so its cells come out as large as the torso's.
        r.scale(torso.scale / intel.scale);
        if (p.crouch)
            r.rotate(-45, 1, 0, 0);
        draw_model(f, intel, r.m, TEAM_GREEN);
    }
    for (const float side : {1.0f, -1.0f}) {
        rig r = body;
        float H = -torso.shape.grid.zsiz * 0.1f, c = 0;
        if (p.crouch)
            c = 0.75f * H, H *= 0.6f;
        // The offset (8 - 3) * 0.05 = 0.25 sets each leg's outer side flush with the torso's. When
        // crouched, c is taken from the full H before H shrinks, and moves the legs back under the
        // hips.
        r.translate(side * (torso.shape.grid.xsiz - leg.shape.grid.xsiz) * 0.05f, H, c);
        draw_model(f, leg, r.m, p.team);
    }
    rig arms = base();
    // Done before the turn, so the shoulders drop straight down even when the arms pitch.
    arms.translate(0, (p.crouch ? 0.1f : 0.0f) - 0.2f, 0);
    arms.point_at(d.x, d.y, d.z);
    arms.rotate(90, 0, 1, 0);
    draw_model(f, *t.at("kv6/playerarms.kv6"), arms.m, p.team);
    // Moves to a point inside the hand cell (2, 9, 5) of the arms model. It changes arms itself,
    // so the arms must be drawn first.
    arms.translate(-0.34f, 0, 1);
    if (!p.item.empty())
        draw_model(f, *t.at(p.item), arms.m, p.team);
}

glm::mat4 ortho_view(glm::vec3 centre, float yaw_degrees, float pitch_degrees, float half_height, float aspect)
{
    const float yaw = glm::radians(yaw_degrees), pitch = glm::radians(pitch_degrees);
    // Yaw 0 puts the eye on the +z side, yaw 90 on +x. The distance of 20 does not affect size in
    // an orthographic view; it only keeps the scene between the clip planes.
    const glm::vec3 eye = centre + 20.0f * glm::vec3(std::cos(pitch) * std::sin(yaw), std::sin(pitch),
                                                     std::cos(pitch) * std::cos(yaw));
    return glm::ortho(-half_height * aspect, half_height * aspect, -half_height, half_height, 0.1f, 60.0f) *
           glm::lookAt(eye, centre, {0, 1, 0});
}

// --- the three sheets ---

constexpr int TILE = 220;

canvas model_sheet(const std::vector<model_asset>& models)
{
    const int columns = 6;
    // Two views per model, rounded up to whole rows: 21 models give 42 tiles and (42 + 5) / 6 = 7
    // rows.
    const int rows = static_cast<int>((models.size() * 2 + columns - 1) / columns);
    canvas sheet(columns * TILE, rows * TILE, {60, 60, 60, 255});
    for (size_t i = 0; i < models.size(); i++)
        for (int side = 0; side < 2; side++) {
            const model_asset& a = models[i];
            const voxel_grid& g = a.shape.grid;
            // The box's diagonal in world units. A half height of 0.52 of it is just over half, so
            // the model fits the tile from any angle.
            const float extent = std::sqrt(float(g.xsiz * g.xsiz + g.ysiz * g.ysiz + g.zsiz * g.zsiz)) * a.scale;
            const glm::vec3 centre((g.xsiz / 2.0f - a.shape.xpivot) * a.scale, (g.zsiz / 2.0f - a.shape.zpivot) * a.scale,
                                   (g.ysiz / 2.0f - a.shape.ypivot) * a.scale);
            frame f(TILE - 4, TILE - 4, ortho_view(centre, side ? 215.0f : 35.0f, 25.0f, extent * 0.52f, 1.0f));
            draw_model(f, a, glm::mat4(1.0f), TEAM_BLUE);
            const int cell = static_cast<int>(i * 2 + side);
            canvas_blit(sheet, f.picture, (cell % columns) * TILE + 2, (cell / columns) * TILE + 2);
        }
    return sheet;
}

canvas figure_sheet(const model_table& t)
{
    const glm::vec3 east(1, 0, 0);
    const std::vector<pose> poses = {
        {{0, 0, 0}, east, false, false, false, "kv6/semi.kv6"},
        {{0, 0, 0}, east, false, false, false, "kv6/smg.kv6"},
        {{0, 0, 0}, east, false, false, false, "kv6/shotgun.kv6"},
        {{0, 0, 0}, east, false, true, false, "kv6/spade.kv6", TEAM_GREEN},
        {{0, 0, 0}, glm::normalize(glm::vec3(1, 0.5f, 0)), false, false, false, "kv6/block.kv6"},
        {{0, -0.9f, 0}, east, true, true, false, "kv6/grenade.kv6", TEAM_GREEN},
        {{0, -1.25f + 0.08f, 0}, east, false, false, true, ""},
    };
    // A floor at the height the feet of a standing player at view height 0 touch.
    model_asset floor{"", 0.1f, 0.0f, {voxel_grid(30, 30, 1), 15.0f, 15.0f, 1.0f}};
    for (int x = 0; x < 30; x++)
        for (int y = 0; y < 30; y++)
            floor.shape.grid.set(x, y, 0, (x + y) % 2 ? 0x808478 : 0x8C9084);
    rig ground;
    // The soles of a standing figure: joint at 0.85, legs hung 0.9 lower, legs 1.2 long, so 0.85 -
    // 0.9 - 1.2 = -1.25. The floor's pivot is its top, which lands there.
    ground.translate(0, -1.25f, 0);
    canvas sheet(static_cast<int>(poses.size()) * 300, 3 * 360, {60, 60, 60, 255});
    const float yaws[] = {0.0f, 90.0f, 235.0f}; // side, front, from behind
    for (size_t i = 0; i < poses.size(); i++)
        for (int v = 0; v < 3; v++) {
            frame f(296, 356, ortho_view({0.2f, -0.1f, 0}, yaws[v], 12.0f, 1.6f, 296.0f / 356.0f));
            draw_model(f, floor, ground.m, TEAM_BLUE);
            draw_figure(f, t, poses[i]);
            if (i + 1 == poses.size()) {
                rig grenade;
                // Puts the pivot at -1.025; the grenade reaches 4.5 * 0.05 = 0.225 below it, so it
                // rests on the floor at -1.25.
                grenade.translate(0.9f, -2.25f + (2 * 10 + 4.5f) * 0.05f, 0.6f);
                draw_model(f, *t.at("kv6/grenade.kv6"), grenade.m, TEAM_GREEN);
            }
            canvas_blit(sheet, f.picture, static_cast<int>(i) * 300 + 2, v * 360 + 2);
        }
    return sheet;
}

canvas first_person_sheet(const model_table& t)
{
    const char* items[] = {"kv6/semi.kv6", "kv6/smg.kv6", "kv6/shotgun.kv6",
                           "kv6/spade.kv6", "kv6/block.kv6", "kv6/grenade.kv6"};
    canvas sheet(3 * 400, 4 * 300, {60, 60, 60, 255});
    for (int i = 0; i < 6; i++)
        for (int with_arms = 0; with_arms < 2; with_arms++) {
            // Looking along +x from the eye at the origin; the projection is moved down a
            // quarter unit, as the client does for its own arms and tool.
            const glm::mat4 projection = glm::translate(glm::perspective(glm::radians(70.0f), 4.0f / 3.0f, 0.05f, 50.0f),
                                                        {0, -0.25f, 0});
            frame f(396, 296, projection * glm::lookAt(glm::vec3(0), {1, 0, 0}, {0, 1, 0}));
            rig r;
            r.point_at(1, 0, 0);
            r.rotate(90, 0, 1, 0);
            r.translate(0, -0.2f, -0.2f);
            if (with_arms)
                draw_model(f, *t.at("kv6/playerarms.kv6"), r.m, TEAM_BLUE);
            // The same hand offset as in draw_figure, applied with or without arms so that both
            // tiles show the item in the same place.
            r.translate(-0.34f, 0, 1);
            draw_model(f, *t.at(items[i]), r.m, TEAM_BLUE);
            // Tiles run on across rows of three, so a pair can wrap: the second item fills cells 2
            // and 3, the end of one row and the start of the next.
            const int cell = i * 2 + with_arms;
            canvas_blit(sheet, f.picture, (cell % 3) * 400 + 2, (cell / 3) * 300 + 2);
        }
    return sheet;
}

// Players at playing distances, seen from a standing eye at 800 x 600: do the teams,
// the poses and the held items still read?
canvas distance_sheet(const model_table& t)
{
    const glm::mat4 projection = glm::perspective(glm::radians(70.0f), 4.0f / 3.0f, 0.05f, 128.0f);
    frame f(800, 600, projection * glm::lookAt(glm::vec3(0, 0.6f, 0), {1, 0.5f, 0}, {0, 1, 0}));
    const struct {
        glm::vec3 at, facing;
        bool crouch;
        const char* item;
        rgba team;
    } players[] = {
        {{6, -0.5f, -1.5f}, {0, 0, 1}, false, "kv6/semi.kv6", TEAM_BLUE},
        {{8, -0.5f, 1.8f}, {-1, 0, 0}, false, "kv6/shotgun.kv6", TEAM_GREEN},
        {{14, -1.4f, -3}, {0, 0, -1}, true, "kv6/smg.kv6", TEAM_GREEN},
        {{20, -0.5f, 2}, {-1, 0, 0.3f}, false, "kv6/spade.kv6", TEAM_BLUE},
        {{30, -0.5f, -4}, {0, 0, 1}, false, "kv6/semi.kv6", TEAM_GREEN},
    };
    // All players share one frame, so its depth buffer settles who hides whom. Facings such as
    // (-1, 0, 0.3) are normalised because a pose expects a unit vector.
    for (const auto& p : players)
        draw_figure(f, t, {p.at, glm::normalize(p.facing), p.crouch, false, false, p.item, p.team});
    return f.picture;
}

} // namespace

bool preview_write(const std::vector<model_asset>& models, const std::string& folder)
{
    model_table table;
    for (const model_asset& a : models)
        table[a.path] = &a;
    // The chain stops at the first sheet that cannot be written; later ones are then not even
    // drawn.
    return canvas_write_png(model_sheet(models), folder + "/models.png") &&
           canvas_write_png(figure_sheet(table), folder + "/figures.png") &&
           canvas_write_png(first_person_sheet(table), folder + "/firstperson.png") &&
           canvas_write_png(distance_sheet(table), folder + "/distance.png");
}
