#version 460
// Skins a graph mesh with interleaved vertices for ray tracing, one invocation a vertex: the
// Skinned record (21 words: position, uv, color, st, normal, tangent, id, joints, weights) is
// copied into the skinned copy with its position moved by its weighted joints.
#extension GL_GOOGLE_include_directive : require
#include "skinning.glsl"

layout (std430, binding = 2) readonly buffer Vertices { uint vertices[]; };
layout (std430, binding = 3) writeonly buffer Skinned { uint skinned[]; };

const uint STRIDE = 21u;

void main() {
	uint base = gl_GlobalInvocationID.x * STRIDE;
	if (base + STRIDE > uint(vertices.length()) || base + STRIDE > uint(skinned.length())) return;
	for (uint w = 3u; w < STRIDE; ++w) skinned[base + w] = vertices[base + w];
	vec3 position = uintBitsToFloat(uvec3(vertices[base], vertices[base + 1u], vertices[base + 2u]));
	uvec4 joint = uvec4(vertices[base + 15u] & 0xFFFFu, vertices[base + 15u] >> 16, vertices[base + 16u] & 0xFFFFu, vertices[base + 16u] >> 16);
	vec4 weight = uintBitsToFloat(uvec4(vertices[base + 17u], vertices[base + 18u], vertices[base + 19u], vertices[base + 20u]));
	vec3 moved = (blend(joint, weight) * vec4(position, 1.0)).xyz;
	skinned[base] = floatBitsToUint(moved.x);
	skinned[base + 1u] = floatBitsToUint(moved.y);
	skinned[base + 2u] = floatBitsToUint(moved.z);
}
