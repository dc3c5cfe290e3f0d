// Deferred lighting: turns the geometry pass's "id" and "depth" into lit colour. Each variant
// file defines MSAA (multisampled id and depth), VXGI (indirect light from the voxel volume) and
// RT (shadow rays through the scene's acceleration structure) before including this.
//
// Binding contract with the renderer, which fills descriptors by kind in ascending binding order:
//   2-D images: the attachment aliases "id", "depth", "color", "bright", "motion" in this order,
//     then the scene's 2-D textures ("samplerTextures", TEXTURES of them);
//   cube images: "samplerCubemaps" (CUBEMAPS); 3-D images: the noise, then per voxel list CASCADES;
//   storage buffers: draw commands, instances, instance addresses, materials, textures, lights;
//   uniform buffer: the scene block "UBO".
// Texture arrays are only ever indexed by constants: not every device indexes them dynamically.
#extension GL_GOOGLE_include_directive : require
#if RT
#extension GL_EXT_ray_query : require
#endif

#include "common/structs.glsl"
#include "common/scene.glsl"

layout (local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout (constant_id = 0) const uint TEXTURES = 512;
layout (constant_id = 1) const uint CUBEMAPS = 128;
layout (constant_id = 2) const uint CASCADES = 16;

layout (std140, binding = 0) uniform UBO { Scene scene; };

#if MSAA
layout (binding = 1) uniform usampler2DMS samplerId;
layout (binding = 2) uniform sampler2DMS samplerDepth;
#else
layout (binding = 1) uniform usampler2D samplerId;
layout (binding = 2) uniform sampler2D samplerDepth;
#endif
layout (binding = 3, rgba32f) uniform writeonly image2D imageColor;
layout (binding = 4, rgba32f) uniform writeonly image2D imageBright;
layout (binding = 5, rg16f) uniform writeonly image2D imageMotion;
layout (binding = 6) uniform sampler2D samplerTextures[TEXTURES];
layout (binding = 7) uniform samplerCube samplerCubemaps[CUBEMAPS];
layout (binding = 8) uniform sampler3D samplerNoise;

layout (std430, binding = 9) readonly buffer DrawCommands { DrawCommand drawCommands[]; };
layout (std430, binding = 10) readonly buffer Instances { Instance instances[]; };
layout (std430, binding = 11) readonly buffer InstanceAddresses { Addresses instanceAddresses[]; };
layout (std430, binding = 12) readonly buffer Materials { Material materials[]; };
layout (std430, binding = 13) readonly buffer Textures { Texture textures[]; };
layout (std430, binding = 14) readonly buffer Lights { Light lights[]; };

#if VXGI
layout (binding = 15) uniform usampler3D voxelDrawId[CASCADES];
layout (binding = 16) uniform usampler3D voxelInstanceId[CASCADES];
layout (binding = 17) uniform usampler3D voxelNormalX[CASCADES];
layout (binding = 18) uniform usampler3D voxelNormalY[CASCADES];
layout (binding = 19) uniform usampler3D voxelRadianceR[CASCADES];
layout (binding = 20) uniform usampler3D voxelRadianceG[CASCADES];
layout (binding = 21) uniform usampler3D voxelRadianceB[CASCADES];
layout (binding = 22) uniform usampler3D voxelRadianceA[CASCADES];
layout (binding = 23) uniform usampler3D voxelCount[CASCADES];
layout (binding = 24) uniform sampler3D voxelOutput[CASCADES];
#endif
#if RT
layout (binding = 25) uniform accelerationStructureEXT tlas;
#endif

struct Surface {
	vec3 position;
	vec3 normal;
	vec3 albedo;
	vec3 emissive;
};

#if MSAA
uvec2 fetchId(ivec2 p, int s) { return texelFetch(samplerId, p, s).xy; }
float fetchDepth(ivec2 p, int s) { return texelFetch(samplerDepth, p, s).r; }
int sampleCount() { return textureSamples(samplerId); }
#else
uvec2 fetchId(ivec2 p, int s) { return texelFetch(samplerId, p, 0).xy; }
float fetchDepth(ivec2 p, int s) { return texelFetch(samplerDepth, p, 0).r; }
int sampleCount() { return 1; }
#endif

vec3 positionAt(ivec2 p, ivec2 size, int s) {
	p = clamp(p, ivec2(0), size - 1);
	return worldFromDepth(scene.eyes[0], (vec2(p) + 0.5) / vec2(size), fetchDepth(p, s));
}

// The surface's normal from the depth of its neighbours: on each axis the nearer of the two
// sides, so that an edge against the background or another object does not bend it.
vec3 normalAt(ivec2 p, ivec2 size, vec3 position) {
	vec3 right = positionAt(p + ivec2(1, 0), size, 0) - position;
	vec3 left = position - positionAt(p - ivec2(1, 0), size, 0);
	vec3 down = positionAt(p + ivec2(0, 1), size, 0) - position;
	vec3 up = position - positionAt(p - ivec2(0, 1), size, 0);
	vec3 dx = dot(right, right) < dot(left, left) ? right : left;
	vec3 dy = dot(down, down) < dot(up, up) ? down : up;
	vec3 normal = cross(dy, dx);
	if (dot(normal, normal) < 1e-20) return normalize(scene.eyes[0].position.xyz - position);
	normal = normalize(normal);
	return dot(normal, scene.eyes[0].position.xyz - position) < 0.0 ? -normal : normal;
}

bool surfaceOf(uvec2 id, out Surface surface) {
	if (!idCovered(id) || idInstance(id) >= uint(instances.length())) return false;
	Instance instance = instances[idInstance(id)];
	surface.albedo = instance.color.rgb;
	surface.emissive = vec3(0.0);
	if (instance.materialID < uint(materials.length())) {
		Material material = materials[instance.materialID];
		surface.albedo *= material.base.rgb;
		surface.emissive = material.emissive.rgb;
	}
	return true;
}

float visibility(vec3 position, vec3 normal, vec3 direction, float distance) {
#if RT
	rayQueryEXT query;
	float start = max(scene.rayBounds.x, 0.001);
	rayQueryInitializeEXT(query, tlas, gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFF,
		position + normal * start, start, direction, max(distance - start, start));
	while (rayQueryProceedEXT(query)) {}
	return rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT ? 1.0 : 0.0;
#else
	return 1.0;
#endif
}

#if VXGI
// One cone of indirect light through the first cascade's radiance, along the normal.
vec3 indirectLight(vec3 position, vec3 normal) {
	float voxel = scene.voxelSizeInverse > 0.0 ? scene.voxelSizeInverse : 1.0 / 64.0;
	vec3 axis = mat3(scene.voxelMatrix) * normal;
	// No volume placed yet (the block is written after the first frames): no indirect light. An
	// unwritten block also leaves the position, and so the axis, undefined (not a number).
	if (!(dot(axis, axis) > 0.0)) return vec3(0.0);
	vec3 origin = (scene.voxelMatrix * vec4(position, 1.0)).xyz;
	vec3 direction = normalize(axis);
	float distance = voxel * max(scene.voxelTraceStartOffsetFactor, 1.0);
	vec4 gathered = vec4(0.0);
	for (int step = 0; step < 24 && gathered.a < 1.0; ++step) {
		vec3 point = origin + direction * distance;
		if (any(greaterThan(abs(point), vec3(1.0)))) break;
		float diameter = max(voxel, 1.1547 * distance); // a 60-degree cone
		vec4 voxelSample = textureLod(voxelOutput[0], point * 0.5 + 0.5, log2(diameter / voxel));
		gathered += (1.0 - gathered.a) * vec4(voxelSample.rgb * voxelSample.a, voxelSample.a);
		distance += diameter * 0.5;
	}
	float falloff = scene.voxelOcclusionFalloff > 0.0 ? scene.voxelOcclusionFalloff : 1.0;
	return gathered.rgb * (1.0 - clamp(gathered.a * falloff, 0.0, 1.0) * 0.5);
}
#endif

vec3 shade(Surface surface) {
	vec3 light = scene.ambient;
	uint count = min(scene.lightCount, uint(lights.length()));
	for (uint i = 0u; i < count; ++i) {
		Light source = lights[i];
		vec3 toLight = source.position - surface.position;
		float distance = length(toLight);
		if (distance <= 0.0) continue;
		vec3 direction = toLight / distance;
		float facing = max(dot(surface.normal, direction), 0.0);
		if (facing <= 0.0) continue;
		float attenuation = source.range > 0.0
			? pow(clamp(1.0 - distance / source.range, 0.0, 1.0), 2.0)
			: 1.0 / (1.0 + distance * distance);
		if (attenuation <= 0.0) continue;
		light += source.color * source.intensity * facing * attenuation
			* visibility(surface.position, surface.normal, direction, distance);
	}
#if VXGI
	light += indirectLight(surface.position, surface.normal);
#endif
	return surface.albedo * light + surface.emissive;
}

// Screen-space motion of the surface point since the previous frame, in texture units.
vec2 motionOf(uvec2 id, vec3 position) {
	if (!idCovered(id) || idInstance(id) >= uint(instances.length())) return vec2(0.0);
	Instance instance = instances[idInstance(id)];
	vec4 previousWorld = instance.previous * inverse(instance.model) * vec4(position, 1.0);
	vec4 previousClip = scene.eyes[0].previousViewProjection * previousWorld;
	vec4 clip = scene.eyes[0].viewProjection * vec4(position, 1.0);
	if (abs(previousClip.w) < 1e-6 || abs(clip.w) < 1e-6) return vec2(0.0);
	return (clip.xy / clip.w - previousClip.xy / previousClip.w) * 0.5;
}

void main() {
	ivec2 size = imageSize(imageColor);
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, size))) return;

	vec4 color = vec4(0.0);
	vec2 motion = vec2(0.0);
	int samples = sampleCount();
	vec3 normal = vec3(0.0);
	bool normalKnown = false;
	for (int s = 0; s < samples; ++s) {
		uvec2 id = fetchId(p, s);
		Surface surface;
		if (!surfaceOf(id, surface)) continue;
		surface.position = positionAt(p, size, s);
		if (!normalKnown) {
			normal = normalAt(p, size, positionAt(p, size, 0));
			normalKnown = true;
		}
		surface.normal = normal;
		color += vec4(shade(surface), 1.0);
		motion += motionOf(id, surface.position);
	}
	color /= float(samples);
	motion /= float(samples);

	float exposure = scene.exposure > 0.0 ? scene.exposure : 1.0;
	color.rgb *= exposure;
	vec3 bright = luminance(color.rgb) > scene.bloomThreshold ? color.rgb : vec3(0.0);

	imageStore(imageColor, p, color);
	imageStore(imageBright, p, vec4(bright, color.a));
	imageStore(imageMotion, p, vec4(motion, 0.0, 0.0));
}
