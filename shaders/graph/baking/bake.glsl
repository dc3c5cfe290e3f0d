// Lightmap baking: the fragments of the instance baked this frame store the light reaching their
// surface into that instance's layer (its lightmap ID) of the 3-D lightmap. Only static lights
// (positive type) are baked; dynamic ones light the surface at run time. The including file
// defines RT (visibility by ray queries instead of shadow maps) before including this.
//
// Binding contract with the graph graphics and the baking behavior (after the vertex stage's 1
// and 2): the camera block, the bake block, the 2-D textures (the storage's, then its 2-D shadow
// maps; TEXTURES of them), the cube shadow maps (CUBEMAPS), the lightmap, then storage buffers:
// draw commands, instances, instance addresses, materials, textures, lights.
#extension GL_GOOGLE_include_directive : require
#if RT
#extension GL_EXT_ray_query : require
#endif

#include "common/structs.glsl"

layout (constant_id = 0) const uint TEXTURES = 512;
layout (constant_id = 1) const uint CUBEMAPS = 128;

struct Eye {
	mat4 view;
	mat4 projection;
};
layout (std140, binding = 3) uniform Camera { Eye eyes[6]; } camera;
layout (std140, binding = 4) uniform Bake {
	uint shadows;      // the light and shadow limit of the bake
	uint instanceID;   // the instance baked this frame
	uint shadowSlot2D; // the first 2-D shadow map's place in samplerTextures
	uint lights;       // this frame's light records
} bake;
layout (binding = 5) uniform sampler2D samplerTextures[TEXTURES];
layout (binding = 6) uniform samplerCube samplerCubemaps[CUBEMAPS];
layout (binding = 7, rgba8) uniform writeonly image3D lightmap;

layout (std430, binding = 8) readonly buffer DrawCommands { DrawCommand drawCommands[]; };
layout (std430, binding = 9) readonly buffer Instances { Instance instances[]; };
layout (std430, binding = 10) readonly buffer InstanceAddresses { Addresses instanceAddresses[]; };
layout (std430, binding = 11) readonly buffer Materials { Material materials[]; };
layout (std430, binding = 12) readonly buffer Textures { Texture textures[]; };
layout (std430, binding = 13) readonly buffer Lights { Light lights[]; };
#if RT
layout (binding = 14) uniform accelerationStructureEXT tlas;
#endif

layout (location = 0) in vec2 inUv;
layout (location = 1) in vec4 inColor;
layout (location = 2) flat in uint inInstance;
layout (location = 3) in vec3 inPosition;
layout (location = 4) in vec3 inNormal;

// What the shared shadow lookups read of the scene block: the bake's own values.
struct BakeScene {
	uint shadowSlot2D;
	int shadowSamples;
};
BakeScene scene;

#include "common/samplers.glsl"

#include "display/deferred/comp/shadows.glsl"

float visibility(Light source, vec3 position, vec3 normal, vec3 direction, float distance) {
#if RT
	rayQueryEXT query;
	float start = 0.001;
	rayQueryInitializeEXT(query, tlas, gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFF, position + normal * start, start, direction,
		max(distance - start, start));
	while (rayQueryProceedEXT(query)) {}
	return rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT ? 1.0 : 0.0;
#else
	return shadowVisibility(source, position, normal);
#endif
}

void main() {
	if (inInstance != bake.instanceID || inInstance >= uint(instances.length())) discard;
	int layer = int(instances[inInstance].auxID);
	ivec3 size = imageSize(lightmap);
	ivec2 texel = ivec2(gl_FragCoord.xy);
	if (layer >= size.z || any(greaterThanEqual(texel, size.xy))) discard;

	scene.shadowSlot2D = bake.shadowSlot2D;
	scene.shadowSamples = 8;
	vec3 normal = normalize(inNormal);
	// Surfaces are lit from the side a light is on: a lightmap has no back face.
	vec3 light = vec3(0.0);
	uint count = min(min(bake.lights, bake.shadows), uint(lights.length()));
	for (uint i = 0u; i < count; ++i) {
		Light source = lights[i];
		if (source.type <= 0) continue;
		vec3 toLight = source.position - inPosition;
		float distance = length(toLight);
		if (distance <= 0.0) continue;
		vec3 direction = toLight / distance;
		float facing = max(dot(normal, direction), 0.0);
		if (facing <= 0.0) continue;
		float attenuation = source.range > 0.0
			? pow(clamp(1.0 - distance / source.range, 0.0, 1.0), 2.0)
			: 1.0 / (1.0 + distance * distance);
		if (attenuation <= 0.0) continue;
		light += source.color * source.intensity * facing * attenuation * visibility(source, inPosition, normal, direction, distance);
	}
	imageStore(lightmap, ivec3(texel, layer), vec4(clamp(light, 0.0, 1.0), 1.0));
}
