// Whole-file loading for data files, the directory test of start-up, and the two stream
// operations the sound-file reader is built on. Any thread; nothing is shared.
// file_contents owns the loaded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

// A whole file followed by one zero byte, so that a text file can be read as a string.
struct file_contents {
    struct release {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], release> storage;  // length + 1 bytes, the last one 0
    std::size_t length = 0;

    std::span<const uint8_t> bytes() const { return {storage.get(), length}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(storage.get()), length}; }
    const char* c_str() const { return reinterpret_cast<const char*>(storage.get()); }
};

// Reads the file byte-exact. Never returns without data: a path that cannot be opened, or
// that is not a regular file (a directory, a pipe, a device), ends the program with
// "ERROR: failed to open '%s', exiting", and so does a failed allocation (with the memory
// message).
file_contents file_load(const char* path);

bool dir_exists(const char* path);

// Reads up to n bytes; returns how many were read.
std::size_t file_stream_read(std::FILE* stream, void* destination, std::size_t n);
// Origin 0 counts from the start of the file, origin 1 from the current position; any other
// origin is refused. True on success.
bool file_stream_seek(std::FILE* stream, long offset, int origin);
