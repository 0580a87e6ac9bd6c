// The client's 21 voxel models (bodies, held items, objectives, projectiles), built
// cell by cell at build time. Tool code, single-threaded; every call builds afresh.
#pragma once

#include <string>
#include <vector>

#include "kv6_writer.h"

struct model_asset {
    std::string path; // relative to the run folder
    float scale;      // world units per voxel, as the client loads it
    float limit;      // largest allowed size in world units, 0 = none
    kv6_shape shape;
};

// All models, in the order the client loads them.
std::vector<model_asset> models_generate();
