#version 460
// A graph mesh drawn node by node, Skinned layout.
#define SKINNED 1
#include "vertex.glsl"
