#version 450
// Benchmark colour: one uniform block.
layout(binding = 0) uniform Tint {
	vec4 color;
} tint;

layout(location = 0) out vec4 outColor;

void main() {
	outColor = tint.color;
}
