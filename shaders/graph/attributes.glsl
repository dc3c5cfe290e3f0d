// The graph meshes' vertex attributes: attribute k of the vertex layout is location k. The
// including file defines SKINNED for the Skinned layout, which adds joints and weights.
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
