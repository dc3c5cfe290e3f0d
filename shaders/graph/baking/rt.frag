#version 460
// Lightmap baking variant: visibility by ray queries through the scene's acceleration structure.
#define RT 1
#include "bake.glsl"
