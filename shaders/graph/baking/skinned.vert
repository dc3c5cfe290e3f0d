#version 460
// Lightmap baking of a graph mesh, Skinned layout.
#define SKINNED 1
#include "vertex.glsl"
