// Shows the GUI layer over the frame. Elements blend into the transparent layer, which so holds
// colour already weighed by coverage and the coverage itself: the colour is divided back out,
// so that the frame's own blending applies each element's alpha once.

layout (binding = 0) uniform sampler2D samplerColor;

// The clock (seconds) and three constants (1, 1, 0), written every frame.
layout (binding = 1) uniform UBO {
	float time;
	float constant0;
	float constant1;
	float constant2;
} ubo;

layout (location = 0) in vec2 inUv;
layout (location = 0) out vec4 outColor;

vec4 layerColor() {
	const vec4 layer = texture(samplerColor, inUv);
	return layer.a > 0.0 ? vec4(layer.rgb / layer.a, layer.a) : vec4(0.0);
}
