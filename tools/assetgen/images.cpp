/*
 * Paints the client's HUD and menu images from plain shapes and hands them out by path. A table
 * pairs each path with a draw function; one entry point lists the paths and the other looks a path
 * up and runs its function, passing the caller's text face along. The draw functions share no
 * mutable state and return their canvas by value, so images can be generated in any order. Inside
 * a function the order does matter: later shapes composite over earlier ones, holes are cut before
 * anything is drawn inside them, and rims go on last so that they follow the finished silhouette.
 */
#include "images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr rgba WHITE{255, 255, 255, 255};
constexpr rgba BLACK{0, 0, 0, 255};
constexpr rgba OUTLINE{16, 16, 16, 230};
constexpr rgba BRASS{232, 186, 72, 255};
constexpr rgba BRASS_DARK{168, 122, 38, 255};
constexpr rgba COPPER{206, 112, 58, 255};

// Small deterministic hash, so the generated art is the same on every build.
uint32_t hash2(int x, int y)
{
    // Unsigned arithmetic wraps, so overflow and negative coordinates are well defined. The
    // multipliers differ, so swapping x and y normally gives another value; splash() relies on
    // that. hash2(0, 0) is 0.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// --- isometric cubes (splash, block icon) ---

struct iso_view {
    float ox, oy, size; // screen position of the origin and edge length in pixels
};

// The depth axis is lost: points that differ by (1, 1, 1) land on the same pixel, because x + y
// adds one edge length downward and z takes it away again. With the block icon's view {32, 32,
// 27}, (0, 0, 1) maps to (32, 5) and (1, 1, 0) to (32, 59).
point iso_project(const iso_view& v, float x, float y, float z)
{
    // x to the lower right, y to the lower left, z up; 30 degree isometric axes.
    const float c = 0.8660254f * v.size, s = 0.5f * v.size;
    return {v.ox + (x - y) * c, v.oy + (x + y) * s - z * v.size};
}

// Scales brightness and leaves alpha alone. Factors above 1 are allowed and saturate at 255;
// fractions are cut off, so 236 at 0.62 gives 146.
rgba shade(rgba c, float k)
{
    auto ch = [k](uint8_t v) { return static_cast<uint8_t>(std::clamp(v * k, 0.0f, 255.0f)); };
    return {ch(c.r), ch(c.g), ch(c.b), c.a};
}

// Paints only the three faces turned to the viewer: top, +x and +y. There is no depth test, so
// with several cubes the caller must go from small x + y to large, and from low z to high.
void iso_cube(canvas& c, const iso_view& v, float x, float y, float z, rgba colour)
{
    // The three faces share the corner (x + 1, y + 1, z + 1), which projects to the middle of the
    // cube's hexagon.
    const point top[4] = {iso_project(v, x, y, z + 1), iso_project(v, x + 1, y, z + 1),
                          iso_project(v, x + 1, y + 1, z + 1), iso_project(v, x, y + 1, z + 1)};
    const point right[4] = {iso_project(v, x + 1, y, z + 1), iso_project(v, x + 1, y + 1, z + 1),
                            iso_project(v, x + 1, y + 1, z), iso_project(v, x + 1, y, z)};
    const point left[4] = {iso_project(v, x, y + 1, z + 1), iso_project(v, x + 1, y + 1, z + 1),
                           iso_project(v, x + 1, y + 1, z), iso_project(v, x, y + 1, z)};
    // A pointer pair selects the vector's range constructor, which copies the four corners.
    canvas_polygon(c, {top, top + 4}, colour);
    // Fixed factors stand in for a light: top at full colour, +y face at 0.8, +x face darkest at
    // 0.62. The edges between faces show only through this difference.
    canvas_polygon(c, {right, right + 4}, shade(colour, 0.62f));
    canvas_polygon(c, {left, left + 4}, shade(colour, 0.8f));
}

// --- HUD icons ---

canvas health_icon()
{
    canvas c(64, 64);
    canvas_round_rect(c, 4, 4, 60, 60, 10, {245, 245, 245, 255});
    // Both bars are 14 wide and 40 long and centred on 32, so they form an even cross.
    canvas_rect(c, 25, 12, 39, 52, {214, 28, 36, 255});
    canvas_rect(c, 12, 25, 52, 39, {214, 28, 36, 255});
    canvas_outline(c, OUTLINE, 2);
    return c;
}

canvas block_icon()
{
    canvas c(64, 64);
    // An edge of 27 makes the cube 54 high and about 47 wide, from y = 5 to 59, which leaves room
    // for the rim of 2.
    iso_cube(c, {32, 32, 27}, 0, 0, 0, {236, 236, 236, 255});
    canvas_outline(c, OUTLINE, 2);
    return c;
}

// All offsets are in units of scale around (cx, cy). Neck, lever and ring come first so that the
// body, painted next, covers the neck's lower end; grooves and highlight then go on top of the
// body.
void grenade_shape(canvas& c, float cx, float cy, float scale)
{
    const rgba body{88, 112, 52, 255}, groove{52, 70, 30, 255}, steel{170, 170, 165, 255};
    canvas_round_rect(c, cx - 6 * scale, cy - 17 * scale, cx + 6 * scale, cy - 9 * scale, 2 * scale, steel);
    canvas_line(c, {cx + 5 * scale, cy - 15 * scale}, {cx + 13 * scale, cy + 2 * scale}, 2.2f * scale, steel);
    canvas_ring(c, cx - 9 * scale, cy - 14 * scale, 2.5f * scale, 4.5f * scale, steel);
    // An ellipse with half-axes 13 and 16, centred 4 units below cy. It therefore runs from cy -
    // 12 to cy + 20 units, exactly the vertical bounds passed here; changing the ellipse means
    // changing the bounds too.
    canvas_fill(c, cx - 15 * scale, cy - 12 * scale, cx + 15 * scale, cy + 20 * scale, [=](float x, float y) {
        const float dx = (x - cx) / (13 * scale), dy = (y - cy - 4 * scale) / (16 * scale);
        return dx * dx + dy * dy <= 1.0f;
    }, body);
    // Groove centres lie at -2, 4 and 10 units from cy, so the middle one crosses the body at its
    // widest point.
    for (int k = -1; k <= 1; k++)
        canvas_rect(c, cx - 13 * scale, cy + (4 + 6 * k) * scale - 0.8f * scale, cx + 13 * scale,
                    cy + (4 + 6 * k) * scale + 0.8f * scale, groove);
    canvas_rect(c, cx - 0.8f * scale, cy - 11 * scale, cx + 0.8f * scale, cy + 19 * scale, groove);
    canvas_disc(c, cx - 5 * scale, cy - 3 * scale, 2.5f * scale, {150, 178, 100, 255});
}

canvas grenade_icon()
{
    canvas c(64, 64);
    grenade_shape(c, 32, 36, 1.5f);
    canvas_outline(c, OUTLINE, 2);
    return c;
}

// A cartridge standing upright: case from base_y up to the shoulder, then the bullet.
void cartridge(canvas& c, float cx, float base_y, float half_width, float case_h, float bullet_h)
{
    canvas_rect(c, cx - half_width, base_y - case_h, cx + half_width, base_y, BRASS);
    // The base rim sticks out one pixel on each side of the case, whatever the half-width.
    canvas_rect(c, cx - half_width - 1, base_y - 4, cx + half_width + 1, base_y, BRASS_DARK);
    // An off-centre light strip makes the flat case look round; for a half-width of 7 it runs from
    // 2.45 to 4.9 pixels right of the axis.
    canvas_rect(c, cx + half_width * 0.35f, base_y - case_h + 2, cx + half_width * 0.7f, base_y - 6,
                {250, 226, 150, 255});
    // The bullet grows upward from here, so its tip lies at base_y - case_h - bullet_h: 60 - 34 -
    // 20 = 6 for the rifle round.
    const float top = base_y - case_h;
    canvas_fill(c, cx - half_width, top - bullet_h, cx + half_width, top, [=](float x, float y) {
        const float t = (top - y) / bullet_h;           // 0 at the case, 1 at the tip
        // The outline is half an ellipse: full width at the case, 87% of it halfway up, nothing at
        // the tip. The max keeps the root's argument from going negative for a sample beyond the
        // tip.
        return std::fabs(x - cx) <= half_width * std::sqrt(std::max(0.0f, 1.0f - t * t));
    }, COPPER);
}

canvas rifle_ammo_icon()
{
    canvas c(64, 64);
    cartridge(c, 32, 60, 7, 34, 20);
    canvas_outline(c, OUTLINE, 2);
    return c;
}

canvas smg_ammo_icon()
{
    canvas c(64, 64);
    // The two rounds stand 12 pixels either side of the middle; their rims are 16 wide, leaving a
    // gap of 8.
    cartridge(c, 20, 58, 7, 20, 12);
    cartridge(c, 44, 58, 7, 20, 12);
    canvas_outline(c, OUTLINE, 2);
    return c;
}

canvas shotgun_ammo_icon()
{
    canvas c(64, 64);
    canvas_rect(c, 20, 10, 44, 46, {196, 36, 32, 255});
    // Four ribs 1.5 wide at x = 22, 28, 34 and 40, all inside the hull's 20 to 44. The lighter
    // band painted afterwards covers their top ends.
    for (int k = 0; k < 4; k++)
        canvas_rect(c, 22 + 6 * k, 10, 23.5f + 6 * k, 46, {160, 24, 22, 255});
    canvas_rect(c, 20, 8, 44, 12, {220, 70, 60, 255});
    canvas_rect(c, 18, 46, 46, 60, BRASS);
    // Painted over the bottom 4 rows of the brass, so it must follow it.
    canvas_rect(c, 18, 56, 46, 60, BRASS_DARK);
    canvas_outline(c, OUTLINE, 2);
    return c;
}

// --- gun sights: opaque where the gun hides the view, transparent where it is looked through ---

constexpr int SIGHT_SIZE = 1024;

canvas rifle_sight()
{
    // mid is 512 and radius about 481, so the eyepiece stays inside the square. The reticle sizes
    // below derive mostly from radius and scale with it.
    const float mid = SIGHT_SIZE / 2.0f, radius = SIGHT_SIZE * 0.47f;
    canvas c(SIGHT_SIZE, SIGHT_SIZE, BLACK);
    // The eyepiece: clear glass fading into a dark rim.
    canvas_shade(c, [=](float x, float y) {
        const float d = std::hypot(x - mid, y - mid) / radius;
        const float dark = std::clamp((d - 0.82f) / 0.18f, 0.0f, 1.0f);
        return rgba{0, 0, 0, static_cast<uint8_t>(dark * dark * 255)};
    });
    const float clear = radius * 0.82f;
    // Clearing erases whatever is already there, so it has to come before the reticle.
    canvas_clear_shape(c, mid - clear, mid - clear, mid + clear, mid + clear, [=](float x, float y) {
        return std::hypot(x - mid, y - mid) < clear;
    });
    // Duplex reticle: heavy posts that thin out towards the centre.
    const rgba ink{8, 8, 8, 255};
    // thin and thick are half-widths: the hairs are 2.4 pixels wide and the posts 10. Hairs reach
    // inner, about 144 pixels from the centre, where the posts take over.
    const float thin = 1.2f, thick = 5.0f, inner = radius * 0.3f;
    canvas_rect(c, mid - thin, mid - inner, mid + thin, mid + inner, ink);
    canvas_rect(c, mid - inner, mid - thin, mid + inner, mid + thin, ink);
    // The posts end inside the eyepiece, so the mask outside it stays one colour.
    canvas_rect(c, mid - clear, mid - thick, mid - inner, mid + thick, ink);
    canvas_rect(c, mid + inner, mid - thick, mid + clear, mid + thick, ink);
    canvas_rect(c, mid - thick, mid - clear, mid + thick, mid - inner, ink);
    canvas_rect(c, mid - thick, mid + inner, mid + thick, mid + clear, ink);
    for (int k = 1; k <= 4; k++)
        for (const int s : {-1, 1}) {
            // Dots sit at fifths of the hair's length, about 29 pixels apart. k stops at 4 because
            // the fifth would fall on the start of the post.
            const float at = mid + s * k * inner / 5.0f;
            canvas_disc(c, at, mid, 3.0f, ink);
            canvas_disc(c, mid, at, 3.0f, ink);
        }
    return c;
}

canvas smg_sight()
{
    const float mid = SIGHT_SIZE / 2.0f, radius = SIGHT_SIZE * 0.44f;
    canvas c(SIGHT_SIZE, SIGHT_SIZE, BLACK);
    // Reflex sight housing: a dark metal tube with a lit edge round clear glass.
    canvas_ring(c, mid, mid, radius, radius + 30, {46, 48, 52, 255});
    // Overpaints the outermost 4 pixels of the 30-pixel housing ring to form the lit edge.
    canvas_ring(c, mid, mid, radius + 26, radius + 30, {96, 100, 106, 255});
    // Removes the black background left inside the ring; outside the housing it stays opaque.
    canvas_clear_shape(c, mid - radius, mid - radius, mid + radius, mid + radius, [=](float x, float y) {
        return std::hypot(x - mid, y - mid) < radius;
    });
    // Slightly translucent, so overlapping parts would show as darker patches. Dot (up to 5), ring
    // (58 to 62) and ticks (from 70, less a cap of 2) are spaced so that none touch.
    const rgba red{255, 40, 30, 235};
    canvas_ring(c, mid, mid, 58, 62, red);
    canvas_disc(c, mid, mid, 5, red);
    // Angles in units of pi. With y downward they point right, down, left and up.
    for (const float a : {0.0f, 0.5f, 1.0f, 1.5f}) {
        const float ca = std::cos(a * static_cast<float>(M_PI)), sa = std::sin(a * static_cast<float>(M_PI));
        canvas_line(c, {mid + 70 * ca, mid + 70 * sa}, {mid + 92 * ca, mid + 92 * sa}, 2.0f, red);
    }
    return c;
}

canvas shotgun_sight()
{
    const float mid = SIGHT_SIZE / 2.0f;
    canvas c(SIGHT_SIZE, SIGHT_SIZE);
    // Iron sights: the receiver and rear notch rise from the bottom edge, the front bead
    // sits in the notch with its top on the point of aim.
    const rgba steel{34, 36, 40, 255}, edge{78, 82, 90, 255};
    // Unlike the other two sights this starts from a transparent canvas, so nothing needs
    // clearing. The outline dips between mid - 46 and mid + 46 to form the notch, 90 pixels deep.
    canvas_polygon(c, {{mid - 300, SIGHT_SIZE}, {mid - 170, mid + 60}, {mid - 46, mid + 60}, {mid - 46, mid + 150},
                       {mid + 46, mid + 150}, {mid + 46, mid + 60}, {mid + 170, mid + 60}, {mid + 300, SIGHT_SIZE}},
                   steel);
    canvas_line(c, {mid - 170, mid + 62}, {mid - 48, mid + 62}, 2.5f, edge);
    canvas_line(c, {mid + 48, mid + 62}, {mid + 170, mid + 62}, 2.5f, edge);
    // Painted after the receiver so that it shows in front of it. It tapers from 120 wide at the
    // bottom edge to 28 at the top, and is about 52 wide where it passes the notch floor, inside
    // the notch's 92.
    canvas_polygon(c, {{mid - 60, SIGHT_SIZE}, {mid - 14, mid + 24}, {mid + 14, mid + 24}, {mid + 60, SIGHT_SIZE}},
                   {24, 25, 28, 255});
    // Radius 12 at mid + 12 puts the bead's top exactly at mid, the point of aim; changing one
    // number requires changing the other.
    canvas_disc(c, mid, mid + 12, 12, {236, 214, 150, 255});
    canvas_disc(c, mid - 3, mid + 9, 4, {255, 248, 220, 255});
    return c;
}

// --- small HUD pieces ---

canvas white_image()
{
    return canvas(8, 8, WHITE);
}

// Drawn unscaled at 16 x 16 screen pixels, so it is laid out pixel by pixel: a
// white cross with a gap in the middle and a dark rim for bright backgrounds.
canvas crosshair()
{
    canvas c(16, 16);
    // lo is the start of an arm: 1 to 6 and 10 to 15, mirrored about 8, leaving a 4-pixel gap.
    // Whole-number edges keep pixels fully covered and sharp, and the free outer pixel takes the
    // rim.
    for (const int lo : {1, 10}) {
        canvas_rect(c, 7, lo, 9, lo + 5, WHITE);
        canvas_rect(c, lo, 7, lo + 5, 9, WHITE);
    }
    canvas_outline(c, {0, 0, 0, 170}, 1);
    return c;
}

// Drawn unscaled at 200 x 200 and rotated so that its top points at the attacker.
canvas damage_indicator()
{
    canvas c(200, 200);
    const float mid = 100;
    // The arc lies wholly in the upper half, reaching down to about y = 34, so the bounds can stop
    // at 100.
    canvas_fill_shaded(c, 0, 0, 200, 100, [=](float x, float y) {
        const float d = std::hypot(x - mid, y - mid);
        // The arguments are swapped from the usual order so that 0 is straight up and positive
        // angles lean right. The limit of 0.55 radians is about 31 degrees to each side.
        const float angle = std::atan2(x - mid, mid - y);
        return d >= 78 && d <= 96 && std::fabs(angle) < 0.55f;
    }, [=](float x, float y) {
        // Scaled so that 1 is the arc's end. Alpha falls with the square: 220 in the middle, 165
        // halfway, 0 at the end. The clamp matters because converting a negative float to uint8_t
        // is undefined.
        const float angle = std::fabs(std::atan2(x - mid, mid - y)) / 0.55f;
        // The shape test runs after the colour, so angles past the arc's end come here too.
        return rgba{235, 30, 24, static_cast<uint8_t>(220 * std::max(0.0f, 1.0f - angle * angle))};
    });
    canvas_polygon(c, {{mid, 2}, {mid - 12, 16}, {mid + 12, 16}}, {255, 60, 40, 230});
    return c;
}

// Map markers: white (the HUD tints them with a team colour) with a dark rim.
canvas player_marker()
{
    canvas c(32, 32);
    // The third corner, (16, 21), lies above the two tail corners, which gives the arrow its
    // notched back.
    canvas_polygon(c, {{16, 2}, {28, 28}, {16, 21}, {4, 28}}, WHITE);
    canvas_outline(c, OUTLINE, 2);
    return c;
}

canvas base_marker()
{
    canvas c(32, 32);
    canvas_rect(c, 12, 4, 20, 28, WHITE);
    canvas_rect(c, 4, 12, 28, 20, WHITE);
    return c;
}

canvas intel_marker()
{
    canvas c(32, 32);
    // The ring spans y = 3 to 17, but the case painted over it starts at 11, so only the upper
    // part stands out as a handle.
    canvas_ring(c, 16, 10, 4, 7, WHITE);
    canvas_rect(c, 9, 10, 23, 13, {0, 0, 0, 0});
    canvas_round_rect(c, 3, 11, 29, 28, 3, WHITE);
    canvas_rect(c, 3, 17, 29, 19, {150, 150, 150, 255});
    // Centred on the strip and painted after it, so the clasp interrupts the line.
    canvas_rect(c, 14, 15, 18, 21, {220, 220, 220, 255});
    canvas_outline(c, OUTLINE, 2);
    return c;
}

canvas territory_marker()
{
    canvas c(32, 32);
    canvas_rect(c, 7, 3, 10, 29, WHITE);
    // The pennant starts at x = 10, the pole's right edge, so the two join without a gap.
    canvas_polygon(c, {{10, 4}, {28, 10}, {10, 16}}, WHITE);
    canvas_rect(c, 3, 26, 16, 30, WHITE);
    canvas_outline(c, OUTLINE, 2);
    return c;
}

// Rotated so that its top points along the bullet's flight.
canvas tracer_marker()
{
    canvas c(32, 32);
    canvas_fill_shaded(c, 12, 1, 20, 31, [](float x, float y) {
        // Half-width shrinks from 3.5 at the top to 1 at the bottom, which fits the bounds of 4 on
        // either side of x = 16.
        const float half = 1.0f + 2.5f * (1.0f - (y - 1) / 30.0f);
        return std::fabs(x - 16) <= half && y >= 1 && y <= 31;
    }, [](float, float y) {
        // Runs from 0 at the head to 1 at the tail, where alpha reaches 0; halfway down mix()
        // gives an alpha of 128.
        const float t = (y - 1) / 30.0f;
        return mix({255, 255, 230, 255}, {255, 150, 40, 0}, t);
    });
    return c;
}

// --- start-up splash ---

canvas splash(const text_face& face)
{
    constexpr int W = 800, H = 600;
    canvas c(W, H);
    canvas_shade(c, [](float, float y) {
        return mix({28, 44, 76, 255}, {118, 168, 210, 255}, y / H);
    });
    // An island of voxel terrain with a rift cut through it, drawn back to front.
    const iso_view view{W / 2.0f, 395, 19};
    const rgba grass{92, 160, 64, 255}, dirt{128, 92, 60, 255}, stone{120, 120, 126, 255};
    constexpr int N = 16;
    for (int depth = 0; depth <= 2 * (N - 1); depth++)
        for (int x = std::max(0, depth - (N - 1)); x <= std::min(depth, N - 1); x++) {
            // depth is x + y, so rising depth is far to near. The loop limits on x keep y within 0
            // to 15: at depth 20, x runs from 5 to 15 and y from 15 to 5. Columns of equal depth
            // sit side by side and do not cover each other.
            const int y = depth - x;
            // The rift is the whole row x = 8, widened to x = 7 for y from 5 to 11.
            if (x == 8 || (x == 7 && y > 4 && y < 12))
                continue;
            // Column height: 2, plus a random 0 or 1, plus 2 or 1 in the two raised areas, which
            // cannot overlap. The range is 2 to 5. The inner loop stacks upward; the top cube is
            // grass even at z = 1, otherwise z below 2 is stone and the rest dirt. The grass tint
            // hashes (y, x) so that it does not follow the height.
            const int h = 2 + static_cast<int>(hash2(x, y) % 2) + (x < 5 && y > 9 ? 2 : 0) + (x > 11 && y > 9 ? 1 : 0);
            for (int z = 0; z < h; z++)
                iso_cube(c, view, x - 8.0f, y - 8.0f, static_cast<float>(z) - 4,
                         z == h - 1 ? shade(grass, 0.92f + (hash2(y, x) % 16) / 100.0f) : (z < 2 ? stone : dirt));
        }
    const char* title = "VOXELRIFT";
    // The shadow is the same text shifted by 5 pixels each way and must be drawn before the title
    // that covers it.
    canvas_text_centred(c, face, W / 2.0f + 5, 150 + 5, 118, title, {0, 0, 0, 150});
    canvas_text_centred(c, face, W / 2.0f, 150, 118, title, {255, 214, 64, 255});
    canvas_text_centred(c, face, W / 2.0f, 232, 30, "build, dig, fight", {236, 240, 246, 255});
    return c;
}

// --- menu images ---

// Refresh: an almost closed circle with an arrowhead.
canvas refresh_icon(bool double_arrow)
{
    canvas c(64, 64);
    const float mid = 32;
    const int turns = double_arrow ? 2 : 1;
    for (int t = 0; t < turns; t++) {
        // Two arrows start half a turn apart. Each takes 2.4 radians plus 0.5 for its head, ending
        // at 2.9, short of the next start at 3.14. The single one ends at 5.7 of 6.28, which
        // leaves the opening.
        const float start = t * static_cast<float>(M_PI), sweep = double_arrow ? 2.4f : 5.2f;
        canvas_fill(c, 0, 0, 64, 64, [=](float x, float y) {
            const float d = std::hypot(x - mid, y - mid);
            // Angle measured from the arc's start, clockwise on screen because y points down.
            // Subtracting start can make it negative, so it is wrapped to one turn before being
            // compared with sweep.
            float a = std::atan2(y - mid, x - mid) - start;
            while (a < 0)
                a += 2 * static_cast<float>(M_PI);
            return d >= 17 && d <= 25 && a <= sweep;
        }, WHITE);
        const float end = start + sweep;
        // The head's base spans radii 11 to 31 at the arc's end, wider than the 17 to 25 band. Its
        // tip is half a radian further round on the band's middle radius, 21.
        const point tip{mid + 21 * std::cos(end + 0.5f), mid + 21 * std::sin(end + 0.5f)};
        const point outer{mid + 31 * std::cos(end), mid + 31 * std::sin(end)};
        const point inner{mid + 11 * std::cos(end), mid + 11 * std::sin(end)};
        canvas_polygon(c, {outer, tip, inner}, WHITE);
    }
    canvas_outline(c, OUTLINE, 2);
    return c;
}

canvas join_icon()
{
    canvas c(64, 64);
    canvas_rect(c, 6, 26, 34, 38, WHITE);
    // The head begins 4 pixels before the shaft ends, so no seam shows, and its tip stops 2 pixels
    // short of the bar.
    canvas_polygon(c, {{30, 14}, {50, 32}, {30, 50}}, WHITE);
    canvas_rect(c, 52, 10, 58, 54, WHITE);
    canvas_outline(c, OUTLINE, 2);
    return c;
}

// Tiles seamlessly every 512 pixels: a mosaic of bevelled voxel faces in muted tones.
canvas menu_background()
{
    // SIZE must stay a multiple of CELL: the 16 whole cells per side are what lets the bevels meet
    // correctly where the tile repeats.
    constexpr int SIZE = 512, CELL = 32;
    // The browser draws it at half brightness behind its windows.
    const rgba tones[] = {{84, 96, 114, 255}, {92, 106, 124, 255}, {74, 86, 102, 255},
                          {100, 112, 104, 255}, {88, 98, 90, 255}, {110, 100, 88, 255}};
    canvas c(SIZE, SIZE);
    for (int cy = 0; cy < SIZE / CELL; cy++)
        for (int cx = 0; cx < SIZE / CELL; cx++) {
            // One hash per cell picks both tone and brightness. Cell (0, 0) hashes to 0: the first
            // tone at 0.9, so its red of 84 becomes 75 on the face, 92 on the lit edge and 52 on
            // the dark one.
            const uint32_t h = hash2(cx, cy);
            const rgba base = tones[h % 6];
            // Between 0.90 and 1.09 in steps of 0.01.
            const float lift = 0.9f + (h >> 8) % 20 / 100.0f;
            for (int y = 0; y < CELL; y++)
                for (int x = 0; x < CELL; x++) {
                    float k = lift;
                    // Lit edges are tested first, so they win in the two corners where a lit and a
                    // dark edge meet.
                    if (x < 2 || y < 2)
                        k *= 1.22f;
                    else if (x >= CELL - 2 || y >= CELL - 2)
                        k *= 0.7f;
                    c.at(cx * CELL + x, cy * CELL + y) = shade(base, k);
                }
        }
    return c;
}

canvas input_field()
{
    canvas c(128, 32, {30, 30, 30, 255});
    // A darker line on top and a lighter one at the bottom make the field look sunken.
    canvas_rect(c, 0, 0, 128, 2, {16, 16, 16, 255});
    canvas_rect(c, 0, 30, 128, 32, {70, 70, 70, 255});
    return c;
}

canvas check_box(bool checked)
{
    canvas c(32, 32);
    canvas_round_rect(c, 3, 3, 29, 29, 4, {200, 200, 200, 255});
    // Leaves a frame 3 pixels wide round a transparent middle. It must precede the tick, which
    // would otherwise be erased.
    canvas_clear_shape(c, 6, 6, 26, 26, [](float x, float y) { return x >= 6 && x < 26 && y >= 6 && y < 26; });
    if (checked) {
        // Both strokes meet at (14, 22), where their round caps form a smooth joint.
        canvas_line(c, {9, 16}, {14, 22}, 2.6f, WHITE);
        canvas_line(c, {14, 22}, {24, 9}, 2.6f, WHITE);
    }
    return c;
}

// The two arrows are the same triangle with x and y swapped, so they match in size: it points down
// when expanded and right when collapsed.
canvas tree_arrow(bool expanded)
{
    canvas c(32, 32);
    if (expanded)
        canvas_polygon(c, {{7, 11}, {25, 11}, {16, 23}}, {230, 230, 230, 255});
    else
        canvas_polygon(c, {{11, 7}, {23, 16}, {11, 25}}, {230, 230, 230, 255});
    return c;
}

canvas alert_icon(const text_face& face)
{
    canvas c(64, 64);
    canvas_polygon(c, {{32, 6}, {62, 58}, {2, 58}}, {250, 196, 30, 255});
    // Set below the canvas centre because the triangle's centroid is at about y = 41.
    canvas_text_centred(c, face, 32, 40, 40, "!", {20, 20, 20, 255});
    canvas_outline(c, OUTLINE, 1);
    return c;
}

// draw is a plain function pointer, so a recipe's lambda must not capture anything; fixed
// arguments such as refresh_icon(true) are written inside it. path points at a string literal.
struct image_recipe {
    const char* path;
    canvas (*draw)(const text_face& face);
};

// The order here is the order images_list() returns, so a new entry belongs at its place in the
// client's list. Paths must be unique, since the lookup stops at the first match. Lambdas that
// need no text drop the face.
const image_recipe RECIPES[] = {
    {"png/splash.png", [](const text_face& face) { return splash(face); }},
    {"png/health.png", [](const text_face&) { return health_icon(); }},
    {"png/block.png", [](const text_face&) { return block_icon(); }},
    {"png/grenade.png", [](const text_face&) { return grenade_icon(); }},
    {"png/semiammo.png", [](const text_face&) { return rifle_ammo_icon(); }},
    {"png/smgammo.png", [](const text_face&) { return smg_ammo_icon(); }},
    {"png/shotgunammo.png", [](const text_face&) { return shotgun_ammo_icon(); }},
    {"png/semi.png", [](const text_face&) { return rifle_sight(); }},
    {"png/smg.png", [](const text_face&) { return smg_sight(); }},
    {"png/shotgun.png", [](const text_face&) { return shotgun_sight(); }},
    {"png/white.png", [](const text_face&) { return white_image(); }},
    {"png/target.png", [](const text_face&) { return crosshair(); }},
    {"png/indicator.png", [](const text_face&) { return damage_indicator(); }},
    {"png/player.png", [](const text_face&) { return player_marker(); }},
    {"png/medical.png", [](const text_face&) { return base_marker(); }},
    {"png/intel.png", [](const text_face&) { return intel_marker(); }},
    {"png/command.png", [](const text_face&) { return territory_marker(); }},
    {"png/tracer.png", [](const text_face&) { return tracer_marker(); }},
    {"png/ui/wait.png", [](const text_face&) { return refresh_icon(false); }},
    {"png/ui/join.png", [](const text_face&) { return join_icon(); }},
    {"png/ui/reload.png", [](const text_face&) { return refresh_icon(true); }},
    {"png/ui/bg.png", [](const text_face&) { return menu_background(); }},
    {"png/ui/input.png", [](const text_face&) { return input_field(); }},
    {"png/ui/box_empty.png", [](const text_face&) { return check_box(false); }},
    {"png/ui/box_check.png", [](const text_face&) { return check_box(true); }},
    {"png/ui/collapsed.png", [](const text_face&) { return tree_arrow(false); }},
    {"png/ui/expanded.png", [](const text_face&) { return tree_arrow(true); }},
    {"png/ui/flags.png", [](const text_face& face) { return flags_sheet(face); }},
    {"png/ui/alert.png", [](const text_face& face) { return alert_icon(face); }},
};

} // namespace

std::vector<std::string> images_list()
{
    std::vector<std::string> paths;
    for (const image_recipe& r : RECIPES)
        paths.push_back(r.path);
    return paths;
}

// Compares the whole path exactly, including case and the "png/" prefix. The face is passed on
// unchecked, so it must be ready for the recipes that draw text.
canvas image_generate(const std::string& path, const text_face& face)
{
    for (const image_recipe& r : RECIPES)
        if (path == r.path)
            return r.draw(face);
    // Zero width and height mark an unknown path; callers can test for that before using the
    // pixels.
    return canvas(0, 0);
}
