// The HUD and menu images that the client loads from "png/" and "png/ui/", drawn
// procedurally at build time. Tool code, single-threaded; owns nothing beyond a call.
#pragma once

#include <string>
#include <vector>

#include "canvas.h"


// The paths of every image of the client's texture list, in that list's order.
std::vector<std::string> images_list();

// Draws the image of one path of images_list(); an empty canvas for any other path.
canvas image_generate(const std::string& path, const text_face& face);

// The country-flag atlas: 72 x 48 cells, 14 to a row, in the order of the
// browser's country-code table, and the "unknown" flag in the cell at (0, 960).
canvas flags_sheet(const text_face& face);

constexpr int FLAG_SHEET_SIZE = 1024;
constexpr int FLAG_CELL_W = 72; // 0.0703125 of the sheet
constexpr int FLAG_CELL_H = 48; // 0.046875 of the sheet
constexpr int FLAGS_PER_ROW = 14;
constexpr int FLAG_UNKNOWN_Y = 960; // v = 0.9375
