#version 460
// Deferred lighting variant: ray-traced shadows on, voxel light off, multisampled off.
#define RT 1
#define VXGI 0
#define MSAA 0
#include "lighting.glsl"
