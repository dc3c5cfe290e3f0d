#version 450
// Two-quad fixture: the vertex colour plus a tint from a uniform block the engine fills.
layout(binding = 0) uniform Tint {
	vec4 color;
} tint;

layout(location = 0) in vec3 inColor;
layout(location = 0) out vec4 outColor;

void main() {
	outColor = vec4(inColor + tint.color.rgb, 1.0);
}
