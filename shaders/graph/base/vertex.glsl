// The graph meshes' vertex stage. The including file defines SKINNED (the Skinned layout, whose
// joints and weights blend the storage's joint matrices) before including this.
//
// Binding contract with the graph graphics: the camera block (six eyes of view and projection),
// then storage buffers: the graphic's draw commands, the storage's instances, its joint matrices.
// Attribute k of the vertex layout is location k. The draw's first instance is the instance.
#extension GL_GOOGLE_include_directive : require

#include "common/structs.glsl"

layout (constant_id = 0) const uint PASSES = 6;

#include "graph/attributes.glsl"

layout (push_constant) uniform Indices {
	uint pass;
	uint draw;
} PushConstant;

struct Eye {
	mat4 view;
	mat4 projection;
};
layout (std140, binding = 0) uniform Camera { Eye eyes[6]; } camera;

layout (std430, binding = 1) readonly buffer DrawCommands { DrawCommand drawCommands[]; };
layout (std430, binding = 2) readonly buffer Instances { Instance instances[]; };
#if SKINNED
layout (std430, binding = 3) readonly buffer Joints { mat4 joints[]; };
#endif

layout (location = 0) out vec2 outUv;
layout (location = 1) out vec4 outColor;
layout (location = 2) flat out uint outInstance;

// The rest pose when the instance has no skin or the vertex no weight.
mat4 skinning(int jointID) {
#if SKINNED
	float total = inWeights.x + inWeights.y + inWeights.z + inWeights.w;
	if (jointID < 0 || total <= 0.0) return mat4(1.0);
	uint count = uint(joints.length());
	mat4 blended = mat4(0.0);
	for (int k = 0; k < 4; ++k) {
		uint at = uint(jointID) + inJoints[k];
		if (at >= count) return mat4(1.0);
		blended += inWeights[k] * joints[at];
	}
	return blended;
#else
	return mat4(1.0);
#endif
}

void main() {
	uint index = uint(gl_InstanceIndex);
	mat4 model = mat4(1.0);
	int jointID = -1;
	if (index < uint(instances.length())) {
		model = instances[index].model;
		jointID = instances[index].jointID;
	}
	Eye eye = camera.eyes[min(PushConstant.pass, min(PASSES, 6u) - 1u)];
	// The geometry pass keeps only ids and depth: the other attributes are read, so that the
	// layout binds each of them, and change nothing.
	vec3 unused = (inNormal + inTangent + vec3(inSt, 0.0) + vec3(inId, 0.0)) * 0.0;
	vec4 world = model * skinning(jointID) * vec4(inPosition + unused, 1.0);
	gl_Position = eye.projection * eye.view * world;
	outUv = inUv;
	outColor = inColor;
	outInstance = index;
}
