// assetgen RUN_DIR FONT [--preview DIR]: writes the client's generated images under
// RUN_DIR/png and its models under RUN_DIR/kv6; with --preview also renders a look
// at every model into DIR. FONT is a TrueType file used for captions in the images.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "canvas.h"
#include "images.h"
#include "models.h"
#include "preview.h"

namespace {

// Stops at the first image that cannot be written and leaves the earlier ones in place. The listed
// paths already begin with their folder, so they are joined to run_dir as they are.
bool write_images(const std::filesystem::path& run_dir, const text_face& face)
{
    for (const std::string& path : images_list())
        if (!canvas_write_png(image_generate(path, face), (run_dir / path).string()))
            return false;
    return true;
}

bool write_models(const std::filesystem::path& run_dir, const std::vector<model_asset>& models)
{
    for (const model_asset& model : models) {
        const std::vector<uint8_t> bytes = kv6_encode(model.shape);
        const std::string path = (run_dir / model.path).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // A null f short-circuits to false before fwrite is reached, and a short write counts as a
        // failure too.
        const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f && std::fclose(f) != 0)
            std::fprintf(stderr, "assetgen: cannot finish %s\n", path.c_str());
        if (!written) {
            std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
            return false;
        }
    }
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
    // Both folders must exist before the writers run: opening a file for writing creates the file
    // but not its parent folder.
    std::filesystem::create_directories(run_dir / "kv6", error);
    if (error) {
        std::fprintf(stderr, "assetgen: cannot create the asset folders under %s\n", argv[1]);
        return 1;
    }
    // Built once and shared by the writer and the preview, so the sheets show the same cells that
    // were encoded.
    const std::vector<model_asset> models = models_generate();
    if (!write_images(run_dir, face) || !write_models(run_dir, models))
        return 1;
    // Five arguments are the program name, two paths, the flag and the preview folder; the count
    // is tested first, so argv[3] and argv[4] exist when read.
    if (argc >= 5 && std::strcmp(argv[3], "--preview") == 0 && !preview_write(models, argv[4]))
        return 1;
    return 0;
}
