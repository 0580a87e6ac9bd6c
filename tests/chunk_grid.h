// The chunk grid and its mesh workers exist once per process, as in the game; every test that
// hands jobs to the workers asks for them here.
#pragma once

#include "render/chunk.h"

#include <mutex>

inline void ensure_chunk_grid()
{
    static std::once_flag made;
    std::call_once(made, chunk_init);
}
