// The scene pass's uniform block "UBO" (1088 bytes, std140), written once a frame by the scene
// behavior for the deferred lighting, ray-generation and voxel passes:
//   layout (std140, binding = N) uniform UBO { Scene scene; };
#ifndef ZY_COMMON_SCENE
#define ZY_COMMON_SCENE

struct Eye {
	mat4 view;
	mat4 projection;
	mat4 viewProjection;
	mat4 previousViewProjection; // of the last frame the view changed; zero before the first
	mat4 inverseView;
	mat4 inverseProjection;
	vec4 position;
};

struct Scene {
	Eye eyes[2];

	uint lightCount;
	uint materialCount;
	uint textureCount;
	uint shadowSlot2D; // the first 2-D shadow map's place in samplerTextures, after the scene's textures

	vec4 parameters;
	uint mode;
	uint scalar;
	uint msaa;
	uint frameAccumulate;
	vec3 ambient;
	uint skyboxIndex;
	int maxShadows;
	int shadowSamples; // taps per shadow lookup; 1 or less is one
	uint useLightmaps;
	uint skyboxPresent; // the sky box has an image; without one the background stays black

	vec3 fogColor;
	float fogStepScale;
	vec3 fogOffset;
	float fogDensityScale;
	vec2 fogRange;
	float fogDensityThreshold;
	float fogDensityMultiplier;
	float fogAbsorbtion;
	uint reserved2;
	uint reserved3;
	uint reserved4;

	float exposure;
	float gamma;
	float bloomThreshold;
	uint reserved5;

	mat4 voxelMatrix; // world -> the voxel volume, [-1, 1] on each axis
	float voxelCascadePower;
	float voxelGranularity;
	float voxelSizeInverse; // one voxel, in volume units
	float voxelOcclusionFalloff;
	float voxelTraceStartOffsetFactor;
	uint voxelShadows;
	uint reserved6;
	uint reserved7;

	vec2 rayBounds;
	float alphaTestOffset;
	uint reserved8;
	int raySamples;
	int rayPaths;
	int frameAccumulationMinimum;
	uint reserved9;
};

// World position of a pixel from its depth (reversed depth: 1 at the near plane); uv in 0..1.
vec3 worldFromDepth(Eye eye, vec2 uv, float depth) {
	vec4 view = eye.inverseProjection * vec4(uv * 2.0 - 1.0, depth, 1.0);
	view /= view.w;
	return (eye.inverseView * view).xyz;
}

float luminance(vec3 color) { return dot(color, vec3(0.2126, 0.7152, 0.0722)); }

#endif
