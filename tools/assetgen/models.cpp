// Model coordinates: x runs to the wearer's left, y forward (along a barrel, or the
// way a body faces), z up. The rig places every body part by its size and pivot, so
// those are chosen to meet the rig: the head sits on the torso's top at the pivot,
// the torso hangs below it, legs hang from the torso's bottom, the arms start at
// the shoulders, and a held item's pivot is where the hand grips it.
#include "models.h"

#include <algorithm>
#include <cmath>

namespace {

// --- palette ---

constexpr uint32_t SKIN = 0xE2B48C, HAIR = 0x4A3222, EYES = 0x1C1C24;
constexpr uint32_t TROUSERS = 0x4A4D3A, BOOTS = 0x2C2620, BELT = 0x3A2A1A, BUCKLE = 0xC8A040;
constexpr uint32_t STRAP = 0x403424;
constexpr uint32_t GUNMETAL = 0x34383E, GUN_BLACK = 0x1C1D20, STEEL = 0x9AA0A8, WOOD = 0x8A5A30;
constexpr uint32_t WOOD_DARK = 0x6A4020, WOOD_RED = 0x7A3A22, GLASS = 0x6AA8C8;
constexpr uint32_t BRASS = 0xF0C040, BRASS_DARK = 0xC89830, HULL_RED = 0xD02828;
constexpr uint32_t OLIVE = 0x5A7034, OLIVE_DARK = 0x3E5024, SANDBAG = 0xB8A070, SANDBAG_DARK = 0x9A845A;
constexpr uint32_t TRACER_HOT = 0xFFFFD0, TRACER_MID = 0xFFE040, TRACER_TAIL = 0xFF9020;

// --- drawing into a grid (inclusive bounds) ---

void box(voxel_grid& g, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t colour)
{
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                g.set(x, y, z, colour);
}

void carve(voxel_grid& g, int x0, int y0, int z0, int x1, int y1, int z1)
{
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                g.clear(x, y, z);
}

// Recolours the solid cells of a region, leaving empty ones empty.
void paint(voxel_grid& g, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t colour)
{
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                if (g.solid(x, y, z))
                    g.set(x, y, z, colour);
}

// A round bar along y with its axis at (cx, cz).
void rod_y(voxel_grid& g, float cx, float cz, float radius, int y0, int y1, uint32_t colour)
{
    for (int x = 0; x < g.xsiz; x++)
        for (int z = 0; z < g.zsiz; z++)
            if (std::hypot(x + 0.5f - cx, z + 0.5f - cz) <= radius)
                for (int y = y0; y <= y1; y++)
                    g.set(x, y, z, colour);
}

// --- body parts ---

kv6_shape head()
{
    kv6_shape s{voxel_grid(6, 6, 6), 2.5f, 2.5f, 0.5f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 0, 5, 5, 4, SKIN);
    box(g, 0, 0, 5, 5, 5, 5, TEAM);                  // cap
    box(g, 0, 5, 4, 5, 5, 4, TEAM);                  // its brim line over the brow
    paint(g, 0, 0, 1, 5, 2, 4, HAIR);                // back and sides below the cap
    paint(g, 1, 1, 1, 4, 4, 4, SKIN);
    box(g, 1, 5, 3, 1, 5, 3, EYES);
    box(g, 4, 5, 3, 4, 5, 3, EYES);
    return s;
}

// Upper body from the hips (z = 0) to the shoulders: webbing straps down the front of a team
// shirt; the back is plain, since every strip of colour costs the rasteriser faces.
void upper_body(voxel_grid& g, int z_top, auto front_of)
{
    for (int z = 0; z <= z_top; z++) {
        const int y0 = front_of(z) - 3;
        box(g, 0, y0, z, 7, y0 + 3, z, z <= 1 ? BELT : TEAM);
        if (z >= 2)
            for (const int x : {1, 6})
                g.set(x, y0 + 3, z, STRAP);
    }
    const int y_belt = front_of(1);
    box(g, 3, y_belt, 1, 4, y_belt, 1, BUCKLE);
}

kv6_shape torso()
{
    kv6_shape s{voxel_grid(8, 4, 9), 3.5f, 1.5f, 9.5f};
    upper_body(s.grid, 8, [](int) { return 3; });
    return s;
}

// Leaning forward: the hips stay back, the shoulders come forward over the knees.
kv6_shape torso_crouched()
{
    kv6_shape s{voxel_grid(8, 8, 7), 3.5f, 6.5f, 6.5f};
    upper_body(s.grid, 6, [](int z) { return z < 3 ? 4 : 7; });
    return s;
}

kv6_shape leg()
{
    kv6_shape s{voxel_grid(3, 5, 12), 1.0f, 1.5f, 12.0f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 2, 2, 2, 11, TROUSERS);             // a square leg round the pivot
    box(g, 0, 0, 0, 2, 4, 1, BOOTS);                 // the foot reaches forward
    return s;
}

// Thigh forward from the hip, shin down from the knee, boot on the ground.
kv6_shape leg_crouched()
{
    kv6_shape s{voxel_grid(3, 7, 8), 1.0f, 1.5f, 7.0f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 5, 2, 6, 7, TROUSERS);
    box(g, 0, 3, 2, 2, 6, 4, TROUSERS);
    box(g, 0, 3, 0, 2, 6, 1, BOOTS);
    carve(g, 0, 0, 7, 2, 1, 7);
    return s;
}

// Both arms reach forward to the hand at (2, 9, 5): the right one bent at the elbow,
// the left one across the chest. Straight segments rather than slanted bars: a slant is a
// staircase of small faces, and every face costs the rasteriser a set-up at any distance.
kv6_shape arms()
{
    kv6_shape s{voxel_grid(12, 10, 6), 5.5f, -0.5f, 5.5f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 2, 1, 1, 5, TEAM);                  // right upper arm, down from the shoulder
    box(g, 0, 2, 2, 1, 6, 3, TEAM);                  // forearm forward from the elbow
    box(g, 1, 7, 3, 2, 9, 5, SKIN);                  // right hand
    box(g, 10, 0, 4, 11, 2, 5, TEAM);                // left upper arm
    box(g, 5, 3, 4, 11, 4, 5, TEAM);                 // forearm across the chest
    box(g, 3, 5, 4, 6, 6, 5, TEAM);                  // wrist
    box(g, 2, 7, 4, 4, 9, 5, SKIN);                  // left hand over the right
    return s;
}

kv6_shape dead_body()
{
    // Face down, head forward, arms along the sides; the pivot at the small of the back.
    kv6_shape s{voxel_grid(10, 26, 4), 5.0f, 13.0f, 3.0f};
    voxel_grid& g = s.grid;
    box(g, 1, 0, 0, 3, 2, 1, BOOTS);
    box(g, 6, 0, 0, 8, 2, 1, BOOTS);
    box(g, 1, 3, 0, 3, 11, 2, TROUSERS);
    box(g, 6, 3, 0, 8, 11, 2, TROUSERS);
    box(g, 1, 12, 0, 8, 13, 3, BELT);
    box(g, 1, 14, 0, 8, 20, 3, TEAM);
    box(g, 0, 12, 0, 0, 19, 1, TEAM);
    box(g, 9, 12, 0, 9, 19, 1, TEAM);
    box(g, 0, 10, 0, 0, 11, 1, SKIN);
    box(g, 9, 10, 0, 9, 11, 1, SKIN);
    for (const int x : {2, 7})
        for (int y = 14; y <= 20; y++)
            g.set(x, y, 3, STRAP);
    box(g, 2, 21, 0, 7, 25, 3, HAIR);
    box(g, 2, 21, 0, 7, 25, 0, SKIN);
    box(g, 2, 23, 3, 7, 25, 3, TEAM);                // cap
    return s;
}

// --- held items: pivot at the grip, barrels along +y ---
//
// At 0.05 units a cell, every cell of a held item costs four times the faces per area of
// a body part, so the items are as slim as the real things: guns two cells (10 cm) across,
// with grips, magazines and sights one cell thin, and each part a straight box, since a
// slanted bar is a staircase of small faces. The one-cell details sit on the x = 0 side;
// half a cell off the middle does not show at any distance.

kv6_shape rifle()
{
    kv6_shape s{voxel_grid(2, 34, 10), 1.0f, 12.0f, 4.5f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 2, 1, 3, 6, WOOD);                   // butt
    box(g, 0, 4, 4, 1, 10, 5, WOOD);                  // wrist of the stock
    box(g, 0, 10, 1, 0, 11, 3, WOOD_DARK);            // pistol grip
    box(g, 0, 11, 4, 1, 18, 6, GUNMETAL);             // receiver
    box(g, 0, 15, 2, 0, 16, 3, GUN_BLACK);            // magazine
    box(g, 0, 19, 4, 1, 26, 5, WOOD);                 // handguard
    box(g, 0, 19, 6, 0, 33, 6, GUN_BLACK);            // barrel
    box(g, 0, 32, 7, 0, 32, 7, GUN_BLACK);            // front sight
    box(g, 0, 11, 8, 0, 18, 9, GUN_BLACK);            // scope
    box(g, 0, 11, 9, 0, 11, 9, GLASS);
    box(g, 0, 13, 7, 0, 13, 7, GUN_BLACK);
    box(g, 0, 16, 7, 0, 16, 7, GUN_BLACK);
    return s;
}

kv6_shape smg()
{
    kv6_shape s{voxel_grid(2, 24, 9), 1.0f, 8.0f, 4.5f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 3, 0, 0, 6, GUN_BLACK);              // wire stock: a frame
    box(g, 0, 1, 6, 0, 5, 6, GUN_BLACK);
    box(g, 0, 1, 3, 0, 5, 3, GUN_BLACK);
    box(g, 0, 6, 4, 1, 17, 7, GUNMETAL);              // receiver
    box(g, 0, 7, 1, 0, 9, 3, GUN_BLACK);              // grip
    box(g, 0, 12, 0, 0, 13, 3, GUN_BLACK);            // long magazine ahead of the grip
    box(g, 0, 18, 5, 1, 23, 6, GUN_BLACK);            // barrel shroud
    box(g, 0, 8, 8, 0, 8, 8, GUN_BLACK);              // rear sight
    box(g, 0, 16, 8, 0, 16, 8, GUN_BLACK);
    return s;
}

kv6_shape shotgun()
{
    kv6_shape s{voxel_grid(2, 36, 9), 1.0f, 12.0f, 4.5f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 1, 1, 4, 5, WOOD_RED);               // stock
    box(g, 0, 5, 3, 1, 10, 5, WOOD_RED);
    box(g, 0, 11, 3, 1, 17, 6, GUN_BLACK);            // receiver
    box(g, 0, 12, 1, 0, 14, 2, GUN_BLACK);            // trigger guard
    box(g, 0, 18, 6, 1, 35, 6, GUNMETAL);             // long barrel
    box(g, 0, 18, 5, 1, 31, 5, GUNMETAL);             // magazine tube under it
    box(g, 0, 20, 3, 1, 27, 4, WOOD_RED);             // pump
    box(g, 0, 35, 7, 0, 35, 7, BRASS);                // bead
    return s;
}

kv6_shape spade()
{
    kv6_shape s{voxel_grid(5, 32, 5), 2.5f, 5.0f, 2.5f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 2, 4, 1, 2, WOOD_DARK);              // T grip
    box(g, 2, 2, 2, 2, 19, 2, WOOD);                  // shaft
    box(g, 1, 18, 1, 3, 20, 3, STEEL);                // socket
    box(g, 0, 21, 2, 4, 29, 2, STEEL);                // blade
    box(g, 1, 30, 2, 3, 30, 2, STEEL);                // rounded point
    box(g, 2, 31, 2, 2, 31, 2, STEEL);
    return s;
}

kv6_shape held_block()
{
    // Drawn white and tinted with the chosen block colour.
    kv6_shape s{voxel_grid(5, 5, 5), 2.5f, 2.5f, 2.5f};
    box(s.grid, 0, 0, 0, 4, 4, 4, 0xFFFFFF);
    return s;
}

kv6_shape grenade()
{
    // Ten cells tall with its lowest cell at z = 0: the thrown grenade is drawn 2 x 10
    // cells above its position, which puts it exactly on the ground it rests on. A body
    // 25 cm across with its top and bottom edges cut, the fuse, lever and pin above.
    kv6_shape s{voxel_grid(5, 6, 10), 2.5f, 2.5f, 4.5f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 1, 4, 4, 5, OLIVE);
    box(g, 1, 1, 0, 3, 3, 6, OLIVE);
    box(g, 1, 1, 7, 3, 3, 7, STEEL);                  // fuse
    box(g, 2, 2, 8, 2, 2, 8, STEEL);
    box(g, 2, 4, 7, 2, 5, 7, STEEL);                  // lever
    box(g, 2, 5, 3, 2, 5, 6, STEEL);
    box(g, 4, 2, 7, 4, 2, 8, BRASS);                  // pin ring
    return s;
}

// --- objectives ---

kv6_shape intel()
{
    // A team-coloured case. Pivot at the bottom centre: it stands on the ground, and
    // carried on a back its near face meets the torso.
    kv6_shape s{voxel_grid(9, 5, 7), 4.5f, 2.5f, 0.0f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 0, 8, 4, 4, TEAM);
    box(g, 0, 0, 2, 8, 4, 2, 0x2A2A2A);               // seam
    box(g, 4, 0, 2, 4, 0, 3, BUCKLE);                 // latches
    box(g, 4, 4, 2, 4, 4, 3, BUCKLE);
    for (const int x : {0, 8})
        for (const int y : {0, 4})
            for (const int z : {0, 4})
                g.set(x, y, z, 0xB0B0B0);             // corner caps
    box(g, 3, 2, 5, 3, 2, 5, 0x2A2A2A);               // handle
    box(g, 5, 2, 5, 5, 2, 5, 0x2A2A2A);
    box(g, 3, 2, 6, 5, 2, 6, 0x2A2A2A);
    return s;
}

kv6_shape command_post()
{
    // A ring of sandbags round a flagpole flying the owner's colour.
    kv6_shape s{voxel_grid(9, 9, 12), 4.5f, 4.5f, 0.0f};
    voxel_grid& g = s.grid;
    box(g, 0, 0, 0, 8, 8, 1, SANDBAG);
    carve(g, 2, 2, 0, 6, 6, 1);
    for (int x = 0; x < 9; x++)
        for (int y = 0; y < 9; y++)
            if ((x + y) % 2 == 0)
                paint(g, x, y, 1, x, y, 1, SANDBAG_DARK);
    carve(g, 3, 0, 1, 5, 1, 1);                       // the way in
    box(g, 2, 2, 0, 6, 6, 0, 0x6A6A60);               // floor
    box(g, 4, 4, 0, 4, 4, 11, STEEL);                 // pole
    box(g, 5, 4, 7, 8, 4, 10, TEAM);                  // flag
    box(g, 5, 5, 2, 6, 6, 3, OLIVE_DARK);             // radio crate
    box(g, 6, 6, 4, 6, 6, 6, GUN_BLACK);              // its aerial
    return s;
}

// --- projectiles ---

// A streak along y with its bright head at the front end, where the pivot is.
kv6_shape tracer(int length, int width)
{
    kv6_shape s{voxel_grid(width, length, width), width / 2.0f, static_cast<float>(length), width / 2.0f};
    for (int y = 0; y < length; y++) {
        const float t = static_cast<float>(y) / length;
        box(s.grid, 0, y, 0, width - 1, y, width - 1, t > 0.8f ? TRACER_HOT : t > 0.35f ? TRACER_MID : TRACER_TAIL);
    }
    return s;
}

kv6_shape casing(int side, int length, uint32_t body, int base_length)
{
    kv6_shape s{voxel_grid(side, length, side), side / 2.0f, length / 2.0f, side / 2.0f};
    const float r = side / 2.0f;
    rod_y(s.grid, r, r, r * 0.95f, 0, length - 1, body);
    rod_y(s.grid, r, r, r * 1.2f, 0, base_length - 1, BRASS_DARK);
    return s;
}

kv6_shape rifle_casing()
{
    kv6_shape s = casing(4, 14, BRASS, 2);
    carve(s.grid, 0, 11, 0, 3, 13, 0);               // bottle neck
    carve(s.grid, 0, 11, 3, 3, 13, 3);
    carve(s.grid, 0, 11, 0, 0, 13, 3);
    carve(s.grid, 3, 11, 0, 3, 13, 3);
    return s;
}

} // namespace

std::vector<model_asset> models_generate()
{
    return {
        {"kv6/playerdead.kv6", 0.1f, 0.0f, dead_body()},
        {"kv6/playerhead.kv6", 0.1f, 1.2f, head()},
        {"kv6/playertorso.kv6", 0.1f, 1.8f, torso()},
        {"kv6/playertorsoc.kv6", 0.1f, 1.6f, torso_crouched()},
        {"kv6/playerarms.kv6", 0.1f, 2.0f, arms()},
        {"kv6/playerleg.kv6", 0.1f, 2.0f, leg()},
        {"kv6/playerlegc.kv6", 0.1f, 1.6f, leg_crouched()},
        {"kv6/intel.kv6", 0.2f, 0.0f, intel()},
        {"kv6/cp.kv6", 0.278f, 0.0f, command_post()},
        {"kv6/semi.kv6", 0.05f, 2.25f, rifle()},
        {"kv6/smg.kv6", 0.05f, 2.25f, smg()},
        {"kv6/shotgun.kv6", 0.05f, 2.25f, shotgun()},
        {"kv6/spade.kv6", 0.05f, 2.25f, spade()},
        {"kv6/block.kv6", 0.05f, 2.25f, held_block()},
        {"kv6/grenade.kv6", 0.05f, 2.25f, grenade()},
        {"kv6/semitracer.kv6", 0.05f, 0.0f, tracer(36, 2)},
        {"kv6/smgtracer.kv6", 0.05f, 0.0f, tracer(24, 2)},
        {"kv6/shotguntracer.kv6", 0.05f, 0.0f, tracer(12, 3)},
        {"kv6/semicasing.kv6", 0.0125f, 0.0f, rifle_casing()},
        {"kv6/smgcasing.kv6", 0.0125f, 0.0f, casing(4, 9, BRASS, 2)},
        {"kv6/shotguncasing.kv6", 0.0125f, 0.0f, casing(5, 14, HULL_RED, 4)},
    };
}
