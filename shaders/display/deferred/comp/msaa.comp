#version 460
// Deferred lighting variant: ray-traced shadows off, voxel light off, multisampled on, base colours only.
#define RT 0
#define VXGI 0
#define MSAA 1
#define UV 0
#include "lighting.glsl"
