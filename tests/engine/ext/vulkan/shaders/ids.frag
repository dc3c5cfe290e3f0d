#version 450
// Object-id fixture for the deferred mode: instance + 1 and triangle + 1, 0 meaning nothing drawn.
layout(location = 0) flat in uint inObject;
layout(location = 0) out uvec2 outId;

void main() {
	outId = uvec2(inObject + 1u, uint(gl_PrimitiveID) + 1u);
}
