#version 450
// Two-quad fixture: positions in clip space, a colour per vertex, the draw index from the engine.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inColor;
layout(location = 2) in vec3 inNormal;
layout(location = 0) out vec3 outColor;

layout(push_constant) uniform Indices {
	uint pass;
	uint draw;
} PushConstant;

void main() {
	// The normal and indices take part without changing anything: every input is consumed.
	outColor = inColor + inNormal * 0.0;
	gl_Position = vec4(inPosition, 1.0 + float(PushConstant.pass + PushConstant.draw) * 0.0);
}
