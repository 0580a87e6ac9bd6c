#include "base/file.h"

#include "base/log.h"

#include <dirent.h>

namespace {

struct close_file {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void fail_to_open(const char* path)
{
    log_fatal("ERROR: failed to open '%s', exiting", path);
    std::exit(1);
}

} // namespace

file_contents file_load(const char* path)
{
    const std::unique_ptr<std::FILE, close_file> f(std::fopen(path, "rb"));
    if (!f)
        fail_to_open(path);
    // A path that opens but has no length (a directory, a pipe) cannot be loaded either.
    const long length = std::fseek(f.get(), 0, SEEK_END) == 0 ? std::ftell(f.get()) : -1;
    if (length < 0)
        fail_to_open(path);
    std::rewind(f.get());

    file_contents file;
    file.length = static_cast<std::size_t>(length);
    // calloc: a short read leaves zeros rather than whatever the allocator had there.
    file.storage.reset(static_cast<uint8_t*>(std::calloc(file.length + 1, 1)));
    if (!file.storage)
        log_memory_failure("file_load", __LINE__);
    std::fread(file.storage.get(), 1, file.length, f.get());
    return file;
}

bool dir_exists(const char* path)
{
    DIR* dir = opendir(path);
    if (!dir)
        return false;
    closedir(dir);
    return true;
}

std::size_t file_stream_read(std::FILE* stream, void* destination, std::size_t n)
{
    return std::fread(destination, 1, n, stream);
}

bool file_stream_seek(std::FILE* stream, long offset, int origin)
{
    if (origin != 0 && origin != 1)
        return false;
    return std::fseek(stream, offset, origin == 0 ? SEEK_SET : SEEK_CUR) == 0;
}
