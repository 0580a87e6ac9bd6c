#include "base/file.h"

#include "base/log.h"

#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct open_descriptor {
    int fd;
    ~open_descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

[[noreturn]] void fail_to_open(const char* path)
{
    log_fatal("ERROR: failed to open '%s', exiting", path);
    std::exit(1);
}

} // namespace

file_contents file_load(const char* path)
{
    // Opened without waiting, so that a pipe with no writer is refused below rather than
    // holding the program; a regular file reads the same either way.
    const open_descriptor opened{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    const int fd = opened.fd;
    if (fd < 0)
        fail_to_open(path);
    // Only a regular file has a length to trust: a directory or a device reports anything.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) >= SIZE_MAX)
        fail_to_open(path);

    file_contents file;
    const std::size_t capacity = static_cast<std::size_t>(info.st_size);
    // calloc: the byte after what was read is the terminator, also when the file shrank
    // since fstat.
    file.storage.reset(static_cast<uint8_t*>(std::calloc(capacity + 1, 1)));
    if (!file.storage)
        log_memory_failure("file_load", __LINE__);
    while (file.length < capacity) {
        const ssize_t got = read(fd, file.storage.get() + file.length, capacity - file.length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        file.length += static_cast<std::size_t>(got);
    }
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
