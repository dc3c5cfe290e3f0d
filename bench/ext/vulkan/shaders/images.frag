#version 450
// Benchmark of a large image array: 120 sampled images, one sampler and one uniform block.
layout(binding = 0) uniform Tint {
	vec4 color;
} tint;
layout(binding = 1) uniform texture2D images[120];
layout(binding = 2) uniform sampler imageSampler;

layout(location = 0) out vec4 outColor;

void main() {
	outColor = tint.color * texture(sampler2D(images[int(tint.color.a) % 120], imageSampler), vec2(0.5));
}
