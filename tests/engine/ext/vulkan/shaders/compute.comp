#version 450
// Reflection fixture: workgroup size, a storage image and a storage block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(binding = 1, rgba8) uniform writeonly image2D outputImage;
layout(binding = 0) buffer Values {
	uint values[];
} values;

void main() {
	uint v = values.values[gl_GlobalInvocationID.x];
	imageStore(outputImage, ivec2(gl_GlobalInvocationID.xy), vec4(float(v)));
}
