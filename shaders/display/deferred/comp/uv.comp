#version 460
// Deferred lighting variant: ray-traced shadows off, voxel light off, multisampled off, material textures through buffer addresses.
#define RT 0
#define VXGI 0
#define MSAA 0
#define UV 1
#include "lighting.glsl"
