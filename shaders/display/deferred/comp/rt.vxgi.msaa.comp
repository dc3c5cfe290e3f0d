#version 460
// Deferred lighting variant: ray-traced shadows on, voxel light on, multisampled on.
#define RT 1
#define VXGI 1
#define MSAA 1
#include "lighting.glsl"
