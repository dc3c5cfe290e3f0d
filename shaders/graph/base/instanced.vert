#version 460
// A graph's merged mesh, Base layout: one draw command per node, each with its own instance.
#define SKINNED 0
#include "vertex.glsl"
