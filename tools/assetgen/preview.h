// Offline pictures of the generated models for the artist: each model alone from
// two sides, whole figures placed the way the client's rig places them, and the
// first-person view of every held item, and players at playing distances. Tool code,
// single-threaded.
#pragma once

#include <string>
#include <vector>

#include "models.h"

// Writes models.png, figures.png, firstperson.png and distance.png into the folder;
// false on a write error.
bool preview_write(const std::vector<model_asset>& models, const std::string& folder);
