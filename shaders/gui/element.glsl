// What every GUI element's vertex shader reads: the element's block, written every frame, and
// the pass being drawn, which picks the eye.

layout (binding = 0) uniform UBO {
	mat4 matrices[6];
	vec4 uv;
	vec4 color;
	int mode;
	float depth;
	vec2 padding;
} ubo;

layout (push_constant) uniform Indices {
	uint pass;
	uint draw;
} PushConstant;

// How many of the block's matrices the element's render mode draws.
layout (constant_id = 0) const uint EYES = 6;

// The element's vertex in its render mode's clip space, at the element's depth.
vec4 placeVertex(vec3 position) {
	const uint eye = min(PushConstant.pass, EYES - 1);
	vec4 placed = ubo.matrices[eye] * vec4(position, 1.0);
	placed.z = ubo.depth * placed.w;
	return placed;
}
