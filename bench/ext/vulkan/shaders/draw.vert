#version 450
// Benchmark geometry: a position per vertex and the engine's pass and draw indices.
layout(location = 0) in vec3 inPosition;

layout(push_constant) uniform Indices {
	uint pass;
	uint draw;
} PushConstant;

void main() {
	gl_Position = vec4(inPosition, 1.0 + float(PushConstant.pass + PushConstant.draw) * 0.0);
}
