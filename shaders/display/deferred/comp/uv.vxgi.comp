#version 460
// Deferred lighting variant: ray-traced shadows off, voxel light on, multisampled off, material textures through buffer addresses.
#define RT 0
#define VXGI 1
#define MSAA 0
#define UV 1
#include "lighting.glsl"
