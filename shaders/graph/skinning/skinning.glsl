// What both skinning passes share: the storage's joint matrices and the blend of a vertex's four
// weighted joints, as the skinned vertex stage blends them. The including file declares its
// vertex buffers from binding 2 on.
layout (local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

// The first joint matrix of the skin the mesh's joints count from.
layout (std140, binding = 0) uniform UBO { uint jointOffset; } ubo;
layout (std430, binding = 1) readonly buffer Joints { mat4 joints[]; };

// The rest pose when the vertex has no weight or names a joint past the buffer.
mat4 blend(uvec4 joint, vec4 weight) {
	if (weight.x + weight.y + weight.z + weight.w <= 0.0) return mat4(1.0);
	uint count = uint(joints.length());
	mat4 blended = mat4(0.0);
	for (int k = 0; k < 4; ++k) {
		uint at = ubo.jointOffset + joint[k];
		if (at >= count) return mat4(1.0);
		blended += weight[k] * joints[at];
	}
	return blended;
}
