#version 450
// Benchmark of a large image array: 120 sampled images and one uniform block.
layout(binding = 0) uniform Tint {
	vec4 color;
} tint;
layout(binding = 1) uniform sampler2D images[120];

layout(location = 0) out vec4 outColor;

void main() {
	outColor = tint.color * texture(images[int(tint.color.a) % 120], vec2(0.5));
}
