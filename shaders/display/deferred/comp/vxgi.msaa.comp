#version 460
// Deferred lighting variant: ray-traced shadows off, voxel light on, multisampled on.
#define RT 0
#define VXGI 1
#define MSAA 1
#include "lighting.glsl"
