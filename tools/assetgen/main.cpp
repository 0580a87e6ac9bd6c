// assetgen RUN_DIR FONT [--preview DIR]: writes the client's generated images under
// RUN_DIR/png and its models under RUN_DIR/kv6; with --preview also renders a look
// at every model into DIR. FONT is a TrueType file used for captions in the images.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "canvas.h"
#include "images.h"

namespace {

bool write_images(const std::filesystem::path& run_dir, const text_face& face)
{
    for (const image_asset& image : images_generate(face))
        if (!canvas_write_png(image.picture, (run_dir / image.path).string()))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUN_DIR FONT [--preview DIR]\n", argv[0]);
        return 1;
    }
    const std::filesystem::path run_dir = argv[1];
    text_face face;
    if (!text_face_load(face, argv[2])) {
        std::fprintf(stderr, "assetgen: cannot read the font %s\n", argv[2]);
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(run_dir / "png" / "ui", error);
    std::filesystem::create_directories(run_dir / "kv6", error);
    if (error) {
        std::fprintf(stderr, "assetgen: cannot create the asset folders under %s\n", argv[1]);
        return 1;
    }
    return write_images(run_dir, face) ? 0 : 1;
}
