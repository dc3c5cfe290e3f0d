#version 460
// Deferred lighting variant: ray-traced shadows on, voxel light off, multisampled on.
#define RT 1
#define VXGI 0
#define MSAA 1
#include "lighting.glsl"
