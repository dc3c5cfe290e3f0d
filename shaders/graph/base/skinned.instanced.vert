#version 460
// A graph's merged mesh, Skinned layout: one draw command per node, each with its own instance.
#define SKINNED 1
#include "vertex.glsl"
