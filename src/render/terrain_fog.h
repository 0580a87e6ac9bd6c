// The texture fog of the world pass worked out by small shader programs for the chunks,
// which make the bulk of the fragments: the same blend of the vertex colour towards the fog
// colour, with the gradient texture's formula evaluated instead of sampled.
// Main thread only, with the context current; owns the programs.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>

// Two planes in eye space, found as texture-coordinate generation finds its eye planes from
// the modelview in force: their dot products with an eye-space vertex are its world x and z
// offsets from the camera in units of render_distance.
std::array<glm::vec4, 2> terrain_fog_eye_planes(const glm::mat4& modelview, glm::vec3 camera, float render_distance);

// Draws with a program until terrain_fog_end, its planes taken from the modelview that
// matrix_view and matrix_model make now (world coordinates): for merged_faces (greedy meshes)
// one that fogs each fragment, otherwise one that fogs the vertices of faces a unit wide.
// False where GLSL is missing or the program failed to build; the caller then keeps the fog
// texture for these draws.
bool terrain_fog_begin(bool merged_faces);
void terrain_fog_end();
