#version 460
// Deferred lighting variant: ray-traced shadows on, voxel light on, multisampled off.
#define RT 1
#define VXGI 1
#define MSAA 0
#include "lighting.glsl"
