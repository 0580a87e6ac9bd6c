// Reads any bytes as a TrueType face: whatever font_check lets through must bake without
// the baker reading outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "render/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> ttf(data, size);
    if (font_check(ttf).empty())
        font_bake(ttf, 8.0f, 256);
    return 0;
}
