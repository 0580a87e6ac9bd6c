/*
 * Supplies the hash and compare callbacks that a hash_table calls on raw key bytes; keys that
 * compare equal must also hash alike.
 */
#include "base/containers.h"

#include <cstring>

uint32_t hash_bytes(const void* key, std::size_t key_size)
{
    const auto* bytes = static_cast<const unsigned char*>(key);
    uint32_t hash = 5381;
    // The single byte 97 gives 5381 * 33 = 177573, and XOR 97 makes that 177604.
    for (std::size_t i = 0; i < key_size; ++i)
        hash = (hash * 33) ^ bytes[i];
    return hash;
}

int compare_bytes(const void* first, const void* second, std::size_t key_size)
{
    return std::memcmp(first, second, key_size);
}

static uint32_t read_int32(const void* key)
{
    uint32_t x;
    // Copying the bytes puts no alignment demand on key.
    std::memcpy(&x, key, sizeof x);
    return x;
}

uint32_t hash_int32(const void* key, std::size_t)
{
    uint32_t x = read_int32(key);
    x = ((x >> 16) ^ x) * 0x45D9F3Bu;
    x = ((x >> 16) ^ x) * 0x45D9F3Bu;
    return (x >> 16) ^ x;
}

int compare_int32(const void* first, const void* second, std::size_t)
{
    return read_int32(first) == read_int32(second) ? 0 : 1;
}
