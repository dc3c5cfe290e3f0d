#version 460
// Deferred lighting variant: ray-traced shadows off, voxel light on, multisampled off, base colours only.
#define RT 0
#define VXGI 1
#define MSAA 0
#define UV 0
#include "lighting.glsl"
