#version 460
// Deferred lighting variant: ray-traced shadows on, voxel light on, multisampled on, material textures through buffer addresses.
#define RT 1
#define VXGI 1
#define MSAA 1
#define UV 1
#include "lighting.glsl"
