#version 450
// Reflection fixture: bindings out of order, arrays, separate images and samplers, constants.
layout(constant_id = 0) const uint TEXTURES = 3;
layout(constant_id = 1) const int COUNT = -2;
layout(constant_id = 2) const float SCALE = 1.5;
layout(constant_id = 3) const bool FLAG = true;

layout(binding = 2) uniform sampler2D albedo[4];
layout(binding = 0) uniform Material {
	vec4 colors[6];
	float alpha;
} material;
layout(binding = 3) uniform texture2D separateImage;
layout(binding = 4) uniform sampler separateSampler;
layout(binding = 8) uniform sampler otherSampler;
layout(binding = 5) uniform samplerCube cubemap;
layout(binding = 7) uniform sampler2D samplerTextures[TEXTURES];
layout(binding = 9) uniform sampler3D volume;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
	vec4 sum = texture(albedo[1], inUv) + texture(samplerTextures[TEXTURES - 1], inUv);
	sum += texture(sampler2D(separateImage, separateSampler), inUv) + texture(sampler2D(separateImage, otherSampler), inUv);
	sum += texture(cubemap, vec3(inUv, 1.0)) + texture(volume, vec3(inUv, 0.5));
	outColor = (sum + material.colors[COUNT + 7]) * material.alpha * SCALE * (FLAG ? 1.0 : 0.0);
}
