/*
 * Checks how texture images are sized, resampled, generated and loaded. Most tests work on plain
 * RGBA bytes in memory and read single pixels through one helper, comparing them with values
 * worked out by hand. The last one writes broken image files to the temporary directory and reads
 * the warning that loading them prints to stderr.
 */
#include "render/texture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using rgba = std::array<uint8_t, 4>;

// Rows follow each other without padding, four bytes to a pixel. The caller must pass the width of
// the image the bytes belong to, and x and y inside it, as nothing is checked here.
rgba pixel_at(const uint8_t* pixels, int width, int x, int y)
{
    const uint8_t* p = pixels + (std::size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(Texture, target_size_is_a_power_of_two_within_the_limit_unless_npot_is_supported)
{
    struct size_case {
        texture_size size;
        int limit;
        bool npot;
        texture_size expected;
    };
    const size_case cases[] = {
        {{100, 60}, 16384, false, {128, 64}},  {{100, 60}, 16384, true, {100, 60}},
        {{64, 64}, 16384, false, {64, 64}},    {{1, 1}, 16384, false, {1, 1}},
        {{100, 60}, 64, false, {64, 64}},      {{20000, 10}, 16384, true, {16384, 10}},
        {{20000, 10}, 16384, false, {16384, 16}}, {{513, 512}, 1024, false, {1024, 512}},
    };
    // Without npot support each side goes up to the next power of two, and the limit caps it in
    // both modes: 100 becomes 128 but stays 64 under a limit of 64, and 20000 becomes 16384 while
    // 10 becomes 16.
    for (const size_case& c : cases) {
        const texture_size got = texture_target_size(c.size, c.limit, c.npot);
        EXPECT_EQ(got, c.expected) << c.size.width << "x" << c.size.height << " limit " << c.limit << " npot "
                                   << c.npot << " gave " << got.width << "x" << got.height;
    }
}

// A B
// C D
const std::vector<uint8_t> two_by_two = {
    0, 0, 0, 0, 200, 100, 50, 255, // A B
    20, 40, 60, 80, 10, 11, 12, 13, // C D
};

TEST(Texture, resampling_blends_bilinearly_and_repeats_the_last_row_and_column)
{
    const auto out = texture_resample(two_by_two, {2, 2}, {4, 4});
    // Source positions are 0, 0.5, 1 and 1.5 in both directions.
    EXPECT_EQ(pixel_at(out.get(), 4, 0, 0), (rgba{0, 0, 0, 0}));
    // Alpha lies halfway between 0 and 255, and 127.5 loses its fraction.
    EXPECT_EQ(pixel_at(out.get(), 4, 1, 0), (rgba{100, 50, 25, 127}));  // halfway A-B, truncated
    EXPECT_EQ(pixel_at(out.get(), 4, 0, 1), (rgba{10, 20, 30, 40}));
    // Red is (0 + 200 + 20 + 10) / 4 = 57.5, cut to 57. Rounding to nearest would break this line.
    EXPECT_EQ(pixel_at(out.get(), 4, 1, 1), (rgba{57, 37, 30, 87}));  // mean of all four
    // Past the last column the right neighbour is B itself, not C at the start of the next row.
    EXPECT_EQ(pixel_at(out.get(), 4, 3, 0), (rgba{200, 100, 50, 255}));
    // Row 3 maps to source row 1.5, below the last row, so C is blended with itself.
    EXPECT_EQ(pixel_at(out.get(), 4, 0, 3), (rgba{20, 40, 60, 80}));
    EXPECT_EQ(pixel_at(out.get(), 4, 3, 3), (rgba{10, 11, 12, 13}));
}

TEST(Texture, resampling_down_picks_source_pixels_and_odd_sizes_stay_inside_the_image)
{
    std::vector<uint8_t> four(4 * 4 * 4);
    for (std::size_t i = 0; i < four.size(); i++)
        four[i] = uint8_t(i);
    // Halving steps through the source by 2, so positions are whole and no neighbour is mixed in:
    // target (1, 0) is exactly source (2, 0).
    const auto down = texture_resample(four, {4, 4}, {2, 2});
    EXPECT_EQ(pixel_at(down.get(), 2, 1, 0), pixel_at(four.data(), 4, 2, 0));
    EXPECT_EQ(pixel_at(down.get(), 2, 0, 1), pixel_at(four.data(), 4, 0, 2));
    EXPECT_EQ(pixel_at(down.get(), 2, 1, 1), pixel_at(four.data(), 4, 2, 2));

    // A uniform 100 x 60 image (the size a menu image might have) stays uniform at 128 x 64;
    // with the sanitizers any read past the source fails here.
    const std::vector<uint8_t> uniform(100 * 60 * 4, 255);
    // The last target column maps to 127 * 100 / 128 = 99.2 and the last row to 63 * 60 / 64 =
    // 59.1. Their right and lower neighbours would be column 100 and row 60, which do not exist.
    const auto up = texture_resample(uniform, {100, 60}, {128, 64});
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++)
            ASSERT_EQ(pixel_at(up.get(), 128, x, y), (rgba{255, 255, 255, 255})) << x << "," << y;

    const std::vector<uint8_t> column = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // With a single source column, target column 1 has no right neighbour to blend with; target
    // row 3 maps to 2.25, past the start of the last row, so the third pixel comes out unchanged.
    const auto wide = texture_resample(column, {1, 3}, {2, 4});
    EXPECT_EQ(pixel_at(wide.get(), 2, 1, 3), (rgba{9, 10, 11, 12}));
}

TEST(Texture, palette_colours_and_their_cells)
{
    struct colour_case {
        int column, row;
        uint32_t rgb;
    };
    const colour_case cases[] = {
        {0, 0, 0x0F0F0F}, {7, 0, 0xEFEFEF}, {0, 1, 0x00001F}, {1, 1, 0x00005F}, {3, 1, 0x0000DF},
        {4, 1, 0x1F1FFF}, {7, 1, 0xDFDFFF}, {2, 2, 0x004F9F}, {5, 6, 0xFF5F5F}, {0, 7, 0x1F001F},
    };
    for (const colour_case& c : cases)
        EXPECT_EQ(texture_palette_color(c.column, c.row), c.rgb) << c.column << "," << c.row;

    // The lowest byte of a palette colour comes first in the pixel: cell (1, 1) is 0x00005F, and
    // its first byte is 95.
    const auto pixels = texture_palette_pixels();
    // Cell (1, 1) spans pixels 8..15; its colour fills 8..13, the rest is transparent black.
    EXPECT_EQ(pixel_at(pixels.get(), 64, 8, 8), (rgba{95, 0, 0, 255}));
    EXPECT_EQ(pixel_at(pixels.get(), 64, 13, 13), (rgba{95, 0, 0, 255}));
    EXPECT_EQ(pixel_at(pixels.get(), 64, 14, 8), (rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(pixels.get(), 64, 8, 15), (rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(pixels.get(), 64, 63, 56), (rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(pixels.get(), 64, 61, 61), (rgba{255, 223, 255, 255}));
}

TEST(Texture, fog_gradient_grows_with_distance_from_the_centre_and_ends_white)
{
    const auto fog = texture_fog_pixels();
    struct fog_case {
        int x, y;
        uint8_t grey;
    };
    // The grey value is distance / 256 * 255, truncated and capped at 255. Pixel (384, 256) is 128
    // away and gives 127; (300, 300) is about 62.2 away and gives 61; the corner, 362 away, hits
    // the cap.
    const fog_case cases[] = {{256, 256, 0}, {384, 256, 127}, {256, 128, 127}, {511, 256, 254},
                              {0, 256, 255}, {0, 0, 255},     {300, 300, 61}};
    for (const fog_case& c : cases)
        EXPECT_EQ(pixel_at(fog.get(), 512, c.x, c.y), (rgba{c.grey, c.grey, c.grey, 255})) << c.x << "," << c.y;
}

TEST(Texture, undecodable_file_warns_and_leaves_the_texture_without_a_name)
{
    struct bad_file {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const bad_file files[] = {
        {"not a PNG", {'h', 'e', 'l', 'l', 'o'}},
        {"a PNG signature and nothing else", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
        {"empty", {}},
    };
    for (const bad_file& f : files) {
        const std::string path = ::testing::TempDir() + "bad_texture.png";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        if (!f.bytes.empty())
            std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        // Closing flushes the buffered bytes, so the loader sees the whole file.
        std::fclose(out);

        texture t;
        ::testing::internal::CaptureStderr();
        texture_load(t, path.c_str());
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The prefix includes the source position of the log call, so moving that call makes the
        // search fail even if the message is unchanged.
        const std::string prefix = "WARN  texture.cpp:130: Could not load texture (";
        const std::size_t at = log.find(prefix);
        ASSERT_NE(at, std::string::npos) << f.what << ": " << log;
        const std::size_t code_end = log.find("): ", at);
        ASSERT_NE(code_end, std::string::npos) << log;
        const std::string code = log.substr(at + prefix.size(), code_end - at - prefix.size());
        EXPECT_GT(std::stoi(code), 0) << log;
        // The error text starts three characters after the closing bracket, past "): ". A line
        // break right there would mean that the text is empty.
        EXPECT_GT(log.find('\n', code_end), code_end + 3) << "no error text: " << log;
        EXPECT_EQ(t.name, 0u) << f.what;
    }
}

} // namespace
