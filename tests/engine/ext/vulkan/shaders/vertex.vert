#version 450
// Reflection fixture: stage inputs and outputs, a push-constant block named by its instance.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inUv;
layout(location = 0) out vec2 outUv;

layout(push_constant) uniform Push {
	mat4 model;
	uint pass;
} PushConstant;

layout(binding = 0) uniform Camera {
	mat4 view;
	mat4 projection;
} camera;

void main() {
	outUv = inUv + float(PushConstant.pass);
	gl_Position = camera.projection * camera.view * PushConstant.model * vec4(inPosition, 1.0);
}
