// Lightmap baking: each vertex of a graph mesh placed at its lightmap coordinates (st), so that
// the rasterizer visits every lightmap texel the surface covers; the surface's world position
// and normal travel along for the lighting. The including file defines SKINNED (the Skinned
// layout, whose joints and weights are declared so that every attribute of the mesh is
// consumed; the bake places the mesh at rest) before including this.
//
// Binding contract with the graph graphics: the vertex stages' storage buffers, the graphic's
// draw commands and the storage's instances (1 and 2). The draw's first instance is the instance.
#extension GL_GOOGLE_include_directive : require

#include "common/structs.glsl"

layout (constant_id = 0) const uint PASSES = 6;

layout (location = 0) in vec3 inPosition;
layout (location = 1) in vec2 inUv;
layout (location = 2) in vec4 inColor;
layout (location = 3) in vec2 inSt;
layout (location = 4) in vec3 inNormal;
layout (location = 5) in vec3 inTangent;
layout (location = 6) in uvec2 inId;
#if SKINNED
layout (location = 7) in uvec4 inJoints;
layout (location = 8) in vec4 inWeights;
#endif

layout (std430, binding = 1) readonly buffer DrawCommands { DrawCommand drawCommands[]; };
layout (std430, binding = 2) readonly buffer Instances { Instance instances[]; };

layout (location = 0) out vec2 outUv;
layout (location = 1) out vec4 outColor;
layout (location = 2) flat out uint outInstance;
layout (location = 3) out vec3 outPosition;
layout (location = 4) out vec3 outNormal;

void main() {
	uint index = uint(gl_InstanceIndex);
	mat4 model = index < uint(instances.length()) ? instances[index].model : mat4(1.0);
	// Read so that the layout binds each attribute; they change nothing.
	vec3 unused = (inTangent + vec3(inId, 0.0)) * 0.0;
#if SKINNED
	unused += (vec3(inJoints.xyz) + inWeights.xyz) * 0.0;
#endif
	vec4 world = model * vec4(inPosition + unused, 1.0);
	outPosition = world.xyz / (world.w != 0.0 ? world.w : 1.0);
	vec3 normal = transpose(inverse(mat3(model))) * inNormal;
	outNormal = dot(normal, normal) > 0.0 ? normalize(normal) : vec3(0.0, 1.0, 0.0);
	outUv = inUv;
	outColor = inColor;
	outInstance = index;
	gl_Position = vec4(inSt * 2.0 - 1.0, 0.5, 1.0);
}
