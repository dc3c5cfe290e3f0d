#version 450
// Shows a render mode's high-dynamic-range picture tone mapped into the displayable range
// (a filmic curve fitted to the common cinema transform). Opaque, as the plain variant.

layout (binding = 0) uniform sampler2D samplerColor;

layout (location = 0) in vec2 inUv;
layout (location = 0) out vec4 outColor;

vec3 toneMap(vec3 color) {
	const float a = 2.51;
	const float b = 0.03;
	const float c = 2.43;
	const float d = 0.59;
	const float e = 0.14;
	color = max(color, vec3(0.0));
	return clamp((color * (a * color + b)) / (color * (c * color + d) + e), 0.0, 1.0);
}

void main() {
	outColor = vec4(toneMap(texture(samplerColor, inUv).rgb), 1.0);
}
