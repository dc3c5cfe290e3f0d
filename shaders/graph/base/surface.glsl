// What the graph meshes' fragment stages share: the storage's records and textures, and the
// alpha test of masked materials.
//
// Binding contract with the graph graphics (after the vertex stage's 0 to 3): the storage's 2-D
// textures ("samplerTextures", TEXTURES of them), then storage buffers: draw commands, instances,
// instance addresses, materials, textures, lights. Texture arrays are only indexed by constants:
// not every device indexes them dynamically.
#extension GL_GOOGLE_include_directive : require

#include "common/structs.glsl"

// At least the largest index the switch below reaches: the compiler checks constant indices
// against this default.
layout (constant_id = 0) const uint TEXTURES = 32;

layout (binding = 4) uniform sampler2D samplerTextures[TEXTURES];

layout (std430, binding = 5) readonly buffer DrawCommands { DrawCommand drawCommands[]; };
layout (std430, binding = 6) readonly buffer Instances { Instance instances[]; };
layout (std430, binding = 7) readonly buffer InstanceAddresses { Addresses instanceAddresses[]; };
layout (std430, binding = 8) readonly buffer Materials { Material materials[]; };
layout (std430, binding = 9) readonly buffer Textures { Texture textures[]; };
layout (std430, binding = 10) readonly buffer Lights { Light lights[]; };

layout (location = 0) in vec2 inUv;
layout (location = 1) in vec4 inColor;
layout (location = 2) flat in uint inInstance;

#define SAMPLE_CASE(i) case i: if (i < TEXTURES) return texture(samplerTextures[i], uv); break;

vec4 sampleTexture(uint index, vec2 uv) {
	switch (index) {
		SAMPLE_CASE(0) SAMPLE_CASE(1) SAMPLE_CASE(2) SAMPLE_CASE(3) SAMPLE_CASE(4) SAMPLE_CASE(5) SAMPLE_CASE(6) SAMPLE_CASE(7)
		SAMPLE_CASE(8) SAMPLE_CASE(9) SAMPLE_CASE(10) SAMPLE_CASE(11) SAMPLE_CASE(12) SAMPLE_CASE(13) SAMPLE_CASE(14) SAMPLE_CASE(15)
		SAMPLE_CASE(16) SAMPLE_CASE(17) SAMPLE_CASE(18) SAMPLE_CASE(19) SAMPLE_CASE(20) SAMPLE_CASE(21) SAMPLE_CASE(22) SAMPLE_CASE(23)
		SAMPLE_CASE(24) SAMPLE_CASE(25) SAMPLE_CASE(26) SAMPLE_CASE(27) SAMPLE_CASE(28) SAMPLE_CASE(29) SAMPLE_CASE(30) SAMPLE_CASE(31)
		default: break;
	}
	return vec4(1.0);
}

// A masked material's fragments below its cutoff are not drawn.
void alphaTest() {
	if (inInstance >= uint(instances.length())) return;
	uint materialID = instances[inInstance].materialID;
	if (materialID >= uint(materials.length())) return;
	Material material = materials[materialID];
	if (material.modeAlpha != 2) return;
	float alpha = material.base.a * inColor.a;
	if (material.iAlbedo >= 0 && uint(material.iAlbedo) < uint(textures.length())) {
		Texture record = textures[material.iAlbedo];
		if (record.index >= 0) alpha *= sampleTexture(uint(record.index), mix(record.lerp.xy, record.lerp.zw, fract(inUv))).a;
	}
	if (alpha < material.fAlphaCutoff) discard;
}
