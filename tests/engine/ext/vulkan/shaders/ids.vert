#version 450
// Object-id fixture for the deferred mode: positions in clip space; the colour's red channel
// carries the object number, which the fragment stage writes into the id attachment.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inColor;
layout(location = 2) in vec3 inNormal;
layout(location = 0) flat out uint outObject;

layout(push_constant) uniform Indices {
	uint pass;
	uint draw;
} PushConstant;

void main() {
	outObject = uint(inColor.r + 0.5);
	// The normal and indices take part without changing anything: every input is consumed.
	gl_Position = vec4(inPosition + inNormal * 0.0, 1.0 + float(PushConstant.pass + PushConstant.draw) * 0.0);
}
