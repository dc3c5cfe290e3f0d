#version 460
// Deferred lighting variant: ray-traced shadows off, voxel light on, multisampled off.
#define RT 0
#define VXGI 1
#define MSAA 0
#include "lighting.glsl"
