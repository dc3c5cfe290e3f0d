#version 460
// Skins a graph mesh with one buffer per vertex attribute for ray tracing, one invocation a
// vertex: its position moved by its weighted joints into the skinned copy of the positions.
#extension GL_GOOGLE_include_directive : require
#include "skinning.glsl"

layout (std430, binding = 2) readonly buffer Positions { float positions[]; };
layout (std430, binding = 3) readonly buffer VertexJoints { uint vertexJoints[]; }; // four 16-bit joints in two words
layout (std430, binding = 4) readonly buffer Weights { vec4 weights[]; };
layout (std430, binding = 5) writeonly buffer Skinned { float skinned[]; };

void main() {
	uint v = gl_GlobalInvocationID.x;
	uint at = v * 3u;
	if (at + 3u > uint(positions.length()) || at + 3u > uint(skinned.length()) || v >= uint(weights.length()) || 2u * v + 2u > uint(vertexJoints.length())) return;
	uint low = vertexJoints[2u * v], high = vertexJoints[2u * v + 1u];
	uvec4 joint = uvec4(low & 0xFFFFu, low >> 16, high & 0xFFFFu, high >> 16);
	vec3 moved = (blend(joint, weights[v]) * vec4(positions[at], positions[at + 1u], positions[at + 2u], 1.0)).xyz;
	skinned[at] = moved.x;
	skinned[at + 1u] = moved.y;
	skinned[at + 2u] = moved.z;
}
