#version 450
#extension GL_EXT_nonuniform_qualifier : require
// Reflection-only fixture (needs descriptor indexing, so never made into a module here):
// a runtime-sized texture array and a push-constant block over the device limit.
layout(binding = 1) uniform sampler2D samplerTextures[];
layout(push_constant) uniform Big {
	mat4 matrices[4];
} big;
layout(location = 0) flat in uint inIndex;
layout(location = 0) out vec4 outColor;

void main() {
	outColor = texture(samplerTextures[nonuniformEXT(inIndex)], vec2(0.5)) * big.matrices[3][0].x;
}
