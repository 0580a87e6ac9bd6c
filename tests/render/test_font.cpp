/*
 * Tests text measuring and layout, the baking of glyph atlases, and the check that a face must
 * pass before it is baked. The layout tests use a made-up font with round metrics so that pixel
 * results can be worked out by hand, while the baking tests read real faces from disk. For the
 * check, a face is loaded into a byte buffer, damaged at offsets found through its own tables, and
 * the returned text is compared with the expected problem; an empty text means that the face
 * passed.
 */
#include "render/font.h"

#include "base/file.h"

#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Every glyph advances 10 pixels, "W" 20; each has the same 4 x 8 box at (8, 16) in a
// 64 x 64 atlas, 1 pixel right of the pen and 6 above the baseline.
font_entry synthetic_font()
{
    font_entry font;
    font.width = 64;
    font.height = 64;
    for (font_glyph& g : font.glyphs)
        g = {8, 16, 12, 24, 1.0f, -6.0f, 10.0f};
    // The glyph array starts at FONT_FIRST_CHAR, so a character's index is its code less that
    // value.
    font.glyphs['W' - FONT_FIRST_CHAR].xadvance = 20.0f;
    return font;
}

TEST(Font, width_is_the_widest_line_plus_an_eighth_of_the_size_and_skips_undrawn_bytes)
{
    const font_entry font = synthetic_font();
    struct width_case {
        std::string text;
        float expected;
    };
    // At size 8 the extra eighth is 1 pixel. "AB\nWWW" has lines of 20 and 60 pixels, so 60 + 1 =
    // 61; the widest line counts wherever it stands, and a trailing newline adds nothing.
    const width_case cases[] = {
        {"", 1.0f},
        {"AB", 21.0f},
        {"W", 21.0f},
        {"AB\nWWW", 61.0f},
        {"WWW\nAB", 61.0f},
        {"A\n", 11.0f},
        {std::string("A\x01\tB\x7F"), 31.0f},             // controls skipped, 127 drawn
        {std::string("A\x1F"), 21.0f},                     // 31 is the first glyph
        {std::string("A\x80\xFF\xE9"), 11.0f},             // bytes from 128 on are skipped
    };
    for (const width_case& c : cases)
        EXPECT_FLOAT_EQ(font_text_width(font, 8.0f, c.text), c.expected) << "\"" << c.text << "\"";
}

TEST(Font, triangles_snap_glyph_boxes_to_pixels_below_the_top_left_and_restart_lines)
{
    const font_entry font = synthetic_font();
    font_scratch scratch;
    std::vector<int16_t> vertices;
    std::vector<int16_t> texcoords;
    // The callback may run more than once for a text, so it appends instead of assigning.
    font_text_triangles(font, 100.25f, 300.0f, 8.0f, "A\nA", scratch,
                        [&](std::span<const int16_t> v, std::span<const int16_t> t) {
                            vertices.insert(vertices.end(), v.begin(), v.end());
                            texcoords.insert(texcoords.end(), t.begin(), t.end());
                        });
    // Baseline 6 below the top: the box spans y 0..8 from the top, x floor(100.25 + 1 + 0.5).
    // The second line starts again at x with the baseline one size lower.
    const std::vector<int16_t> expected_vertices = {
        101, 292, 105, 292, 105, 300, 101, 292, 105, 300, 101, 300,
        101, 284, 105, 284, 105, 292, 101, 284, 105, 292, 101, 292,
    };
    EXPECT_EQ(vertices, expected_vertices);
    // (8, 16) .. (12, 24) over 64 x 64, times 8192.
    const std::vector<int16_t> one_glyph = {1024, 3072, 1536, 3072, 1536, 2048, 1024, 3072, 1536, 2048, 1024, 2048};
    // Both glyphs show the same box, so their coordinates are equal. The lower corners carry the
    // larger v (24 / 64 * 8192 = 3072), because atlas rows run down while screen y runs up.
    std::vector<int16_t> expected_texcoords = one_glyph;
    expected_texcoords.insert(expected_texcoords.end(), one_glyph.begin(), one_glyph.end());
    EXPECT_EQ(texcoords, expected_texcoords);
}

TEST(Font, text_longer_than_the_scratch_arrays_is_drawn_whole_in_several_batches)
{
    const font_entry font = synthetic_font();
    font_scratch scratch;
    const std::string text(1000, 'A');
    std::vector<std::size_t> batch_glyphs;
    std::vector<int16_t> left_edges;
    // A glyph takes 12 values, two triangles of x and y, so a full batch of 341 glyphs holds 4092.
    // The first value of each glyph is its left edge.
    font_text_triangles(font, 0.0f, 600.0f, 8.0f, text, scratch,
                        [&](std::span<const int16_t> v, std::span<const int16_t> t) {
                            ASSERT_EQ(v.size(), t.size());
                            batch_glyphs.push_back(v.size() / FONT_VALUES_PER_GLYPH);
                            for (std::size_t i = 0; i < v.size(); i += FONT_VALUES_PER_GLYPH)
                                left_edges.push_back(v[i]);
                        });
    EXPECT_EQ(batch_glyphs, (std::vector<std::size_t>{341, 341, 318}));
    ASSERT_EQ(left_edges.size(), 1000u);
    // The pen has to carry on across batch borders: glyph 341, the first of the second batch,
    // starts at 3411 and not back at 1.
    for (std::size_t i = 0; i < left_edges.size(); i++)
        ASSERT_EQ(left_edges[i], int16_t(10 * i + 1)) << "glyph " << i;
}

TEST(Font, atlas_grows_from_64_square_doubling_the_smaller_side)
{
    // On a tie the second side, the height, doubles first; after that the sides take turns, so the
    // height is equal to the width or twice it.
    std::array<int, 2> size = {64, 64};
    const std::array<int, 2> expected[] = {{64, 128}, {128, 128}, {128, 256}, {256, 256}, {256, 512}};
    for (const auto& next : expected) {
        size = font_next_atlas_size(size[0], size[1]);
        EXPECT_EQ(size, next);
    }
}

TEST(Font, baking_a_face_finds_the_first_atlas_that_holds_every_glyph)
{
    const file_contents face = file_load("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

    const font_atlas_bake small = font_bake(face.bytes(), 8.0f, 16384);
    EXPECT_TRUE(small.fit);
    const font_atlas_bake large = font_bake(face.bytes(), 30.0f, 16384);
    EXPECT_TRUE(large.fit);
    EXPECT_GT(large.entry.width * large.entry.height, small.entry.width * small.entry.height);
    EXPECT_EQ(large.entry.alpha.size(), std::size_t(large.entry.width) * large.entry.height);
    // The atlas before the one chosen was too small.
    for (const font_atlas_bake* bake : {&small, &large}) {
        // Follows the growth sequence from the starting size until it meets the chosen one. The
        // step counter rises only while the sizes differ, so a size that is not in the sequence
        // ends the loop with 17 and fails the check below instead of looping on.
        std::array<int, 2> size = {FONT_ATLAS_START, FONT_ATLAS_START};
        int steps = 0;
        while (size != std::array<int, 2>{bake->entry.width, bake->entry.height} && steps++ < 16)
            size = font_next_atlas_size(size[0], size[1]);
        EXPECT_LT(steps, 16) << bake->entry.width << "x" << bake->entry.height << " is not an atlas size";
    }
    // Half the height that was needed is too small a limit. As the height is the width or twice
    // it, growth ends at a square of the limit: a 256 x 512 atlas limited to 256 stops at 256 x
    // 256 and reports no fit.
    const font_atlas_bake capped = font_bake(face.bytes(), 30.0f, large.entry.height / 2);
    EXPECT_FALSE(capped.fit);
    EXPECT_EQ(capped.entry.width, large.entry.height / 2);
    EXPECT_EQ(capped.entry.height, large.entry.height / 2);

    // In a monospaced face every printable glyph advances alike.
    const font_glyph& a = large.entry.glyphs['a' - FONT_FIRST_CHAR];
    EXPECT_EQ(a.xadvance, large.entry.glyphs['W' - FONT_FIRST_CHAR].xadvance);
    EXPECT_GT(a.xadvance, 10.0f);
    EXPECT_GT(a.x1, a.x0);
    // Offsets count down from the baseline, so a glyph that rises above it has a negative yoff.
    EXPECT_LT(a.yoff, 0.0f);
}

// --- checking a face before baking it ---

// A face as the build copies it into the run folder, with the means to damage a copy.
struct face_bytes {
    std::vector<uint8_t> bytes;

    // TrueType stores numbers with the high byte first: bytes 0x12 0x34 read as 0x1234. None of
    // these accessors checks its range, so a damage step that shortens the buffer must do so after
    // its last read or write beyond the new end.
    uint32_t u16(std::size_t at) const { return uint32_t(bytes[at]) << 8 | bytes[at + 1]; }
    uint32_t u32(std::size_t at) const { return u16(at) << 16 | u16(at + 2); }
    void put16(std::size_t at, uint32_t v)
    {
        bytes[at] = uint8_t(v >> 8);
        bytes[at + 1] = uint8_t(v);
    }
    void put32(std::size_t at, uint32_t v)
    {
        put16(at, v >> 16);
        put16(at + 2, v);
    }
    // The directory entry of the table with this tag.
    std::size_t entry(const char* tag) const
    {
        // The table count sits at byte 4 and the 16-byte entries start at byte 12. An entry holds
        // the tag, a checksum, the table's offset at +8 and its length at +12, which is why the
        // damage cases write to entry + 8 or + 12. A missing tag fails the test but still returns
        // 0, so the caller carries on.
        for (std::size_t i = 0; i < u16(4); i++)
            if (std::equal(tag, tag + 4, bytes.begin() + long(12 + 16 * i)))
                return 12 + 16 * i;
        ADD_FAILURE() << "no " << tag << " table";
        return 0;
    }
    std::size_t table(const char* tag) const { return u32(entry(tag) + 8); }
    // Calls with the place of each cmap encoding record's subtable offset.
    void each_cmap_record(const std::function<void(std::size_t)>& visit) const
    {
        // After the 4-byte cmap header come 8-byte records whose last 4 bytes are the subtable's
        // offset, counted from the start of cmap. The first such field is therefore at cmap + 8.
        const std::size_t cmap = table("cmap");
        for (std::size_t i = 0; i < u16(cmap + 2); i++)
            visit(cmap + 8 + 8 * i);
    }
    // The cmap subtable stb_truetype reads.
    std::size_t index_map() const
    {
        // The face starts at byte 0 of the buffer, so the index_map that stb_truetype finds can be
        // used directly as a position in bytes.
        stbtt_fontinfo info{};
        EXPECT_TRUE(stbtt_InitFont(&info, bytes.data(), 0));
        return info.index_map;
    }
    // Where the outline of the glyph that code point c maps to starts.
    std::size_t glyph(int c) const
    {
        stbtt_fontinfo info{};
        EXPECT_TRUE(stbtt_InitFont(&info, bytes.data(), 0));
        const auto index = std::size_t(stbtt_FindGlyphIndex(&info, c));
        // The field at head + 50 tells how loca stores its offsets: 1 means 32-bit byte offsets,
        // otherwise they are 16-bit and halved, so a stored 300 means byte 600 of glyf.
        const bool long_offsets = u16(table("head") + 50) == 1;
        const std::size_t loca = table("loca");
        return table("glyf") + (long_offsets ? u32(loca + 4 * index) : 2 * u16(loca + 2 * index));
    }
};

face_bytes run_face(const char* name)
{
    // The path is relative, so the tests must run from the folder that holds run/. The bytes are
    // copied, so damage never reaches the file.
    const file_contents file = file_load((std::string("run/fonts/") + name).c_str());
    return {{file.bytes().begin(), file.bytes().end()}};
}

TEST(FontCheck, the_faces_the_build_ships_pass)
{
    for (const char* name : {"Fixedsys.ttf", "Terminal.ttf"})
        EXPECT_EQ(font_check(run_face(name).bytes), "") << name;
}

TEST(FontCheck, truncated_and_corrupted_faces_are_named_before_the_baker_reads_them)
{
    // The damage edits the face in place, and problem is the whole text expected back, not a part
    // of it. An ASSERT inside a damage function leaves that function alone; the face is still
    // checked afterwards.
    struct damage_case {
        const char* what;
        std::function<void(face_bytes&)> damage;
        const char* problem;
    };
    const damage_case cases[] = {
        {"cut to 8 bytes", [](face_bytes& f) { f.bytes.resize(8); }, "is not a single TrueType face"},
        {"not a font", [](face_bytes& f) { f.put32(0, 0x3C68746D); }, "is not a single TrueType face"},
        {"a collection header without its offsets",
         [](face_bytes& f) { f.put32(0, 0x74746366); f.put32(4, 0x00010000); f.put32(8, 1000); f.bytes.resize(16); },
         "is not a single TrueType face"},
        {"cut inside the directory", [](face_bytes& f) { f.bytes.resize(40); },
         "has a table directory that runs past the end of the file"},
        {"directory counting 65535 tables", [](face_bytes& f) { f.put16(4, 0xFFFF); },
         "has a table directory that runs past the end of the file"},
        {"cut in half", [](face_bytes& f) { f.bytes.resize(f.bytes.size() / 2); },
         "lists a table that lies outside the file"},
        {"a table longer than the file", [](face_bytes& f) { f.put32(f.entry("name") + 12, 0x7FFFFFFF); },
         "lists a table that lies outside the file"},
        {"a table starting past the end", [](face_bytes& f) { f.put32(f.entry("post") + 8, 0xFFFFFFF0); },
         "lists a table that lies outside the file"},
        {"no cmap", [](face_bytes& f) { f.bytes[f.entry("cmap")] = 'x'; }, "has no cmap table"},
        {"no loca", [](face_bytes& f) { f.bytes[f.entry("loca")] = 'x'; }, "has no loca table"},
        {"head too short", [](face_bytes& f) { f.put32(f.entry("head") + 12, 50); },
         "has a head table too short to say its location format"},
        {"hhea too short", [](face_bytes& f) { f.put32(f.entry("hhea") + 12, 34); },
         "has an hhea table too short for its metrics count"},
        {"unknown location format", [](face_bytes& f) { f.put16(f.table("head") + 50, 2); },
         "has an unknown glyph location format"},
        {"no height", [](face_bytes& f) { f.put16(f.table("hhea") + 6, f.u16(f.table("hhea") + 4)); },
         "has no height between its ascent and descent"},
        {"no long metrics", [](face_bytes& f) { f.put16(f.table("hhea") + 34, 0); },
         "has glyph and metrics counts that do not fit together"},
        {"more glyphs than metrics", [](face_bytes& f) { f.put16(f.table("maxp") + 4, 0xFFFF); },
         "has an hmtx table shorter than its glyph count needs"},
        {"loca too short", [](face_bytes& f) { f.put32(f.entry("loca") + 12, 8); },
         "has a loca table shorter than its glyph count needs"},
        {"cmap subtables past the table",
         [](face_bytes& f) { f.each_cmap_record([&](std::size_t offset) { f.put32(offset, 0x00FFFFFF); }); },
         "has a cmap subtable outside its table"},
        {"cmap groups past the table", [](face_bytes& f) { f.put32(f.index_map() + 12, 0x10000000); },
         "has cmap groups that run past the table"},
        {"cmap search fields altered", [](face_bytes& f) {
             // Every record names the segment-mapping subtable, which comes first.
             const uint32_t first = f.u32(f.table("cmap") + 8);
             // With all records naming one subtable, stb_truetype reads the format 4 one whichever
             // record it prefers.
             f.each_cmap_record([&](std::size_t offset) { f.put32(offset, first); });
             ASSERT_EQ(f.u16(f.index_map()), 4u);
             // In a format 4 subtable, byte 12 holds the range shift, a value derived from the
             // segment count. The case above writes to the same offset, but there it is the group
             // count of a format 12 subtable.
             f.put16(f.index_map() + 12, 0x7FFE);
         },
         "has cmap search fields that do not match its segment count"},
        {"glyf cut short", [](face_bytes& f) { f.put32(f.entry("glyf") + 12, 16); },
         "has a glyph location outside its glyf table"},
        {"instructions running past a glyph", [](face_bytes& f) {
             const std::size_t a = f.glyph('A');
             // A glyph starts with a 10-byte header: the contour count, then xMin, yMin, xMax and
             // yMax at +2, +4, +6 and +8. One 2-byte end point per contour follows, then the
             // instruction length, which is the field overwritten here.
             f.put16(a + 10 + 2 * f.u16(a), 0xFFFF);
         },
         "has a glyph whose points run past it"},
        {"a glyph box turned inside out", [](face_bytes& f) { f.put16(f.glyph('A') + 2, 0x7FFF); },
         "has a glyph whose box is turned inside out"},
        {"contours that climb back", [](face_bytes& f) {
             const std::size_t o = f.glyph('o');
             // Composite glyphs have a negative contour count, hence the signed reading. With two
             // contours or more, o + 12 is the second end point, and 0 puts it below the first.
             ASSERT_GE(int16_t(f.u16(o)), 2);
             f.put16(o + 12, 0);
         },
         "has a glyph whose contours do not ascend"},
        {"a last contour of one point off the curve", [](face_bytes& f) {
             const std::size_t o = f.glyph('o');
             const uint32_t contours = f.u16(o);
             ASSERT_GE(contours, 2u);
             const std::size_t ends = o + 10;
             // Ending the last contour one point after the previous one leaves it a single point.
             // If the previous contour ends at point 15, lone is 16, and so is the new last end
             // point.
             const uint32_t lone = f.u16(ends + 2 * (contours - 2)) + 1;
             f.put16(ends + 2 * (contours - 1), lone);
             std::size_t at = ends + 2 * contours;
             // The flags come after the instruction length and that many instruction bytes.
             at += 2 + f.u16(at);
             // Off the curve: the flag record that covers the lone point loses bit 0.
             for (uint32_t point = 0;;) {
                 // Bit 3 says that the next byte is a repeat count, so one record can cover
                 // several points. With lone 16, a record reached at point 14 with repeat count 3
                 // covers 14 to 17; 14 + 4 > 16, so this is the record to change.
                 const bool repeated = f.bytes[at] & 8;
                 const uint32_t times = 1 + (repeated ? f.bytes[at + 1] : 0);
                 if (point + times > lone) {
                     f.bytes[at] &= uint8_t(~1u);
                     break;
                 }
                 point += times;
                 at += repeated ? 2 : 1;
             }
         },
         "has a glyph whose last contour is one point off the curve"},
        {"a point above its glyph's box", [](face_bytes& f) {
             const std::size_t a = f.glyph('A');
             f.put16(a + 8, f.u16(a + 4));  // the top down to the bottom
         },
         "has a glyph with points outside its box"},
        {"a part placed above its composite's box", [](face_bytes& f) {
             int c = 0xC0;  // the first accented letter made of parts
             // A simple glyph has a count of 0 or more, so the search stops at the first negative
             // one. Reaching 0xFF means that none was found.
             while (c < 0xFF && int16_t(f.u16(f.glyph(c))) >= 0)
                 c++;
             ASSERT_LT(c, 0xFF);
             const std::size_t g = f.glyph(c);
             f.put16(g + 8, f.u16(g + 4));  // the composite's top down to its bottom
         },
         "has a glyph with points outside its box"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh copy, so damage does not add up from case to case.
        face_bytes face = run_face("Fixedsys.ttf");
        c.damage(face);
        EXPECT_EQ(font_check(face.bytes), c.problem);
    }
}

// Whatever damage the check lets through, the baker reads only the face's own bytes (the
// sanitizer build tells).
TEST(FontCheck, faces_with_random_bytes_changed_are_refused_or_bake_safely)
{
    const face_bytes original = run_face("Terminal.ttf");
    // The fixed seed makes the rounds repeat exactly, so a failing one can be run again.
    std::mt19937 rng(20);
    int refused = 0;
    for (int round = 0; round < 600; round++) {
        std::vector<uint8_t> bytes = original.bytes;
        // Most of the damage lands in the directory and the small tables at the front.
        const std::size_t span = round % 2 ? bytes.size() : 4096;
        // The assignment evaluates its right side first, so the new byte is drawn before its
        // position. Swapping the draws would change the whole sequence of damaged faces.
        for (int i = 0; i < 4; i++)
            bytes[rng() % span] = uint8_t(rng());
        if (!font_check(bytes).empty()) {
            refused++;
            continue;
        }
        // The result is ignored: an atlas that does not fit within 256 is as good as one that
        // does, as long as the bake returns.
        font_bake(bytes, 8.0f, 256);
    }
    EXPECT_GT(refused, 0);
}

// The baker itself stops the program on a glyph wider than the atlas. Such a face grows the
// atlas past the glyph, or comes back as one that does not fit.
TEST(FontCheck, a_glyph_wider_than_the_atlas_grows_it_or_bakes_to_no_fit)
{
    face_bytes face = run_face("Terminal.ttf");
    const std::size_t glyph = face.glyph('W');
    face.put16(glyph + 2, 0x8000);  // xMin -32768: about 250 pixels wide at 8 pixels high
    face.put16(glyph + 6, 0x7FFF);  // xMax 32767
    // The check has to pass, or the baker would not be what is tested. It does because only the
    // box grew: the outline's points still lie inside it.
    ASSERT_EQ(font_check(face.bytes), "");
    EXPECT_FALSE(font_bake(face.bytes, 8.0f, 128).fit);
    const font_atlas_bake grown = font_bake(face.bytes, 8.0f, 256);
    EXPECT_TRUE(grown.fit);
    EXPECT_EQ(grown.entry.width, 256);
}

TEST(Font, an_unknown_face_measures_zero_and_draws_nothing)
{
    // The selected face is state shared by all font calls, so the last line of the test puts
    // Fixedsys back for the tests that follow. font_render has no result to compare; it only has
    // to return.
    font_select(2);
    EXPECT_EQ(font_find(10.0f), nullptr);
    EXPECT_EQ(font_length(10.0f, "text"), 0.0f);
    font_render(0.0f, 0.0f, 10.0f, "text");
    font_select(FONT_FIXEDSYS);
}

} // namespace
