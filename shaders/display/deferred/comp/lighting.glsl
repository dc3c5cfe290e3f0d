// Deferred lighting: turns the geometry pass's "id" and "depth" into lit colour, the sky box
// behind everything and fog in front of it. Each variant file defines MSAA (multisampled id and
// depth), VXGI (indirect light from the voxel volume), RT (shadow rays through the scene's
// acceleration structure) and UV (material textures, sampled at texture coordinates read through
// the instances' buffer addresses; ray tracing implies them) before including this.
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
#if UV
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
#endif

#include "common/structs.glsl"
#include "common/scene.glsl"

layout (local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

// At least the largest index the switches below reach: the compiler checks constant indices
// against these defaults.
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
	// The baked light of the static lights, while the scene uses lightmaps and the instance has one.
	vec3 baked;
	bool lightmapped;
};

#include "common/samplers.glsl"

// The world direction of the view ray through a pixel (uv in 0..1): a point of the ray inside
// the depth range, seen from the eye.
vec3 viewRay(Eye eye, vec2 uv) {
	vec4 view = eye.inverseProjection * vec4(uv * 2.0 - 1.0, 0.5, 1.0);
	vec3 along = abs(view.w) > 1e-20 ? view.xyz / view.w : view.xyz;
	return normalize(mat3(eye.inverseView) * along);
}

// A scene texture lies below the 2-D shadow maps: one left out of the array (its index at or
// past them) draws white like any texture that is missing, never a shadow map's depths.
vec4 sceneTexture(uint index, vec2 uv) { return index < scene.shadowSlot2D ? sampleTexture(index, uv) : vec4(1.0); }

// The sky box's faces are front, back, up, down, right and left, in cube layer order (+X, -X,
// +Y, -Y, +Z, -Z): a camera without rotation sees the front face ahead (+Z), the up face above
// (+Y) and the right face to its right (+X).
vec3 skyColor(vec3 direction) {
	if (scene.skyboxPresent == 0u) return vec3(0.0);
	return sampleCube(scene.skyboxIndex, direction.zyx).rgb;
}

// Light taken out and fog colour added along the ray from `origin` over `distance`, with the
// density from the noise volume: (fog colour weight, transmittance). No fog while its range is (0, 0).
vec2 fogAlong(vec3 origin, vec3 direction, float distance) {
	if (scene.fogRange.x == 0.0 && scene.fogRange.y == 0.0) return vec2(0.0, 1.0);
	float start = max(scene.fogRange.x, 0.0);
	float end = scene.fogRange.y > 0.0 ? min(distance, scene.fogRange.y) : distance;
	if (!(end > start)) return vec2(0.0, 1.0);
	int steps = clamp(int(scene.fogStepScale), 1, 64);
	float step = (end - start) / float(steps);
	float scale = scene.fogDensityScale != 0.0 ? scene.fogDensityScale : 1.0;
	float transmittance = 1.0;
	for (int i = 0; i < steps; ++i) {
		vec3 point = origin + direction * (start + (float(i) + 0.5) * step);
		float noise = textureLod(samplerNoise, point / scale + scene.fogOffset, 0.0).r;
		float density = max(noise - scene.fogDensityThreshold, 0.0) * scene.fogDensityMultiplier;
		transmittance *= exp(-density * scene.fogAbsorbtion * step);
	}
	return vec2(1.0 - transmittance, transmittance);
}

#if UV
layout (buffer_reference, std430, buffer_reference_align = 4) readonly buffer Words { uint words[]; };
layout (buffer_reference, std430, buffer_reference_align = 4) readonly buffer Floats { float floats[]; };
layout (buffer_reference, std430, buffer_reference_align = 4) readonly buffer Commands { DrawCommand commands[]; };

bool hasAddress(uvec2 address) { return address.x != 0u || address.y != 0u; }

// Index i of the instance's index buffer: 16-bit indices (bit 7) lie two to a word, low half first.
uint indexOf(Addresses a, uint i) {
	Words indices = Words(a.index);
	if ((a.vertexLayout & 0x80u) == 0u) return indices.words[i];
	return (indices.words[i >> 1u] >> (16u * (i & 1u))) & 0xFFFFu;
}

vec3 positionOf(Addresses a, uint vertex) {
	uint stride = (a.vertexLayout >> 8) & 0xFFu;
	if (stride == 0u) {
		Floats p = Floats(a.position);
		return vec3(p.floats[3u * vertex], p.floats[3u * vertex + 1u], p.floats[3u * vertex + 2u]);
	}
	uint at = stride * vertex + ((a.vertexLayout >> 16) & 0xFFu);
	Floats v = Floats(a.vertex);
	return vec3(v.floats[at], v.floats[at + 1u], v.floats[at + 2u]);
}

vec2 uvOf(Addresses a, uint vertex) {
	uint stride = (a.vertexLayout >> 8) & 0xFFu;
	if (stride == 0u) {
		Floats t = Floats(a.uv);
		return vec2(t.floats[2u * vertex], t.floats[2u * vertex + 1u]);
	}
	uint at = stride * vertex + ((a.vertexLayout >> 24) & 0xFFu);
	Floats v = Floats(a.vertex);
	return vec2(v.floats[at], v.floats[at + 1u]);
}

// The instance's triangle at a world position: its vertices and their barycentric weights at the
// position projected onto the triangle's plane. False where the buffers cannot be read that way.
bool triangleAt(uint instanceIndex, uint triangle, vec3 position, out Addresses a, out uint vertices[3], out vec3 weights) {
	if (instanceIndex >= uint(instanceAddresses.length())) return false;
	a = instanceAddresses[instanceIndex];
	if ((a.vertexLayout & 1u) == 0u || !hasAddress(a.index) || !hasAddress(a.indirect)) return false;
	bool interleaved = ((a.vertexLayout >> 8) & 0xFFu) != 0u;
	if (interleaved ? !hasAddress(a.vertex) : (!hasAddress(a.position) || !hasAddress(a.uv))) return false;
	DrawCommand draw = Commands(a.indirect).commands[a.drawID];
	if (3u * triangle + 2u >= draw.indices) return false;
	mat4 model = instances[instanceIndex].model;
	vec3 corners[3];
	for (uint k = 0u; k < 3u; ++k) {
		uint index = indexOf(a, draw.indexID + 3u * triangle + k);
		uint vertex = uint(int(index) + draw.vertexID);
		// Only the draw's own vertices: nothing past the buffers' ends is read.
		if (vertex < uint(draw.vertexID) || vertex >= uint(draw.vertexID) + draw.vertices) return false;
		corners[k] = (model * vec4(positionOf(a, vertex), 1.0)).xyz;
		vertices[k] = vertex;
	}
	vec3 e0 = corners[1] - corners[0], e1 = corners[2] - corners[0], p = position - corners[0];
	float d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1), d20 = dot(p, e0), d21 = dot(p, e1);
	float denominator = d00 * d11 - d01 * d01;
	if (abs(denominator) < 1e-20) return false;
	float v = (d11 * d20 - d01 * d21) / denominator;
	float w = (d00 * d21 - d01 * d20) / denominator;
	weights = vec3(1.0 - v - w, v, w);
	return true;
}

// The texture coordinates at a world position on the instance's triangle.
bool uvAt(uint instanceIndex, uint triangle, vec3 position, out vec2 uv) {
	Addresses a;
	uint vertices[3];
	vec3 weights;
	if (!triangleAt(instanceIndex, triangle, position, a, vertices, weights)) return false;
	uv = uvOf(a, vertices[0]) * weights.x + uvOf(a, vertices[1]) * weights.y + uvOf(a, vertices[2]) * weights.z;
	return true;
}

// The lightmap coordinates (st) there: bits 1 to 6 of an interleaved layout give their offset in
// words (0: the vertices have none), a separate layout their own buffer.
bool stAt(uint instanceIndex, uint triangle, vec3 position, out vec2 st) {
	Addresses a;
	uint vertices[3];
	vec3 weights;
	if (!triangleAt(instanceIndex, triangle, position, a, vertices, weights)) return false;
	uint stride = (a.vertexLayout >> 8) & 0xFFu;
	uint offset = (a.vertexLayout >> 1) & 0x3Fu;
	if (stride == 0u ? !hasAddress(a.st) : offset == 0u) return false;
	st = vec2(0.0);
	for (uint k = 0u; k < 3u; ++k) {
		vec2 corner;
		if (stride == 0u) {
			Floats s = Floats(a.st);
			corner = vec2(s.floats[2u * vertices[k]], s.floats[2u * vertices[k] + 1u]);
		} else {
			Floats v = Floats(a.vertex);
			uint at = stride * vertices[k] + offset;
			corner = vec2(v.floats[at], v.floats[at + 1u]);
		}
		st += corner * weights[k];
	}
	return true;
}
#endif

#if MSAA
uvec2 fetchId(ivec2 p, int s) { return texelFetch(samplerId, p, s).xy; }
float fetchDepth(ivec2 p, int s) { return texelFetch(samplerDepth, p, s).r; }
int sampleCount() { return textureSamples(samplerId); }
#else
uvec2 fetchId(ivec2 p, int s) { return texelFetch(samplerId, p, 0).xy; }
float fetchDepth(ivec2 p, int s) { return texelFetch(samplerDepth, p, 0).r; }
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

bool surfaceOf(uvec2 id, vec3 position, out Surface surface) {
	if (!idCovered(id) || idInstance(id) >= uint(instances.length())) return false;
	Instance instance = instances[idInstance(id)];
	surface.albedo = instance.color.rgb;
	surface.emissive = vec3(0.0);
	surface.baked = vec3(0.0);
	surface.lightmapped = false;
#if UV
	vec2 st;
	if (scene.useLightmaps != 0u && instance.lightmapID >= 0 && uint(instance.lightmapID) < uint(textures.length()) && textures[instance.lightmapID].index >= 0 &&
		stAt(idInstance(id), id.y - 1u, position, st)) {
		surface.baked = sceneTexture(uint(textures[instance.lightmapID].index), clamp(st, 0.0, 1.0)).rgb;
		surface.lightmapped = true;
	}
#endif
	if (instance.materialID < uint(materials.length())) {
		Material material = materials[instance.materialID];
		surface.albedo *= material.base.rgb;
		surface.emissive = material.emissive.rgb;
#if UV
		vec2 uv;
		if (material.iAlbedo >= 0 && uint(material.iAlbedo) < uint(textures.length()) && uvAt(idInstance(id), id.y - 1u, position, uv)) {
			Texture record = textures[material.iAlbedo];
			if (record.index >= 0) surface.albedo *= sceneTexture(uint(record.index), mix(record.lerp.xy, record.lerp.zw, fract(uv))).rgb;
		}
#endif
	}
	return true;
}

#include "shadows.glsl"

float visibility(Light source, vec3 position, vec3 normal, vec3 direction, float distance) {
#if RT
	rayQueryEXT query;
	float start = max(scene.rayBounds.x, 0.001);
	rayQueryInitializeEXT(query, tlas, gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFF,
		position + normal * start, start, direction, max(distance - start, start));
	while (rayQueryProceedEXT(query)) {}
	return rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT ? 1.0 : 0.0;
#else
	return shadowVisibility(source, position, normal);
#endif
}

#if VXGI
#define SAMPLE_VOXELS_CASE(i) case i: if (i < CASCADES) return textureLod(voxelOutput[i], uvw, lod); break;

vec4 sampleVoxels(uint cascade, vec3 uvw, float lod) {
	switch (cascade) {
		SAMPLE_VOXELS_CASE(0) SAMPLE_VOXELS_CASE(1) SAMPLE_VOXELS_CASE(2) SAMPLE_VOXELS_CASE(3)
		SAMPLE_VOXELS_CASE(4) SAMPLE_VOXELS_CASE(5) SAMPLE_VOXELS_CASE(6) SAMPLE_VOXELS_CASE(7)
		SAMPLE_VOXELS_CASE(8) SAMPLE_VOXELS_CASE(9) SAMPLE_VOXELS_CASE(10) SAMPLE_VOXELS_CASE(11)
		SAMPLE_VOXELS_CASE(12) SAMPLE_VOXELS_CASE(13) SAMPLE_VOXELS_CASE(14) SAMPLE_VOXELS_CASE(15)
		default: break;
	}
	return vec4(0.0);
}

// One cone of indirect light along the normal, through the radiance of the finest cascade that
// holds the point (cascade c covers the first one's volume grown cascadePower^c times).
vec3 indirectLight(vec3 position, vec3 normal) {
	// No voxel volume sized (no voxelizer on the scene): no indirect light.
	if (!(scene.voxelSizeInverse > 0.0)) return vec3(0.0);
	float voxel = scene.voxelSizeInverse;
	vec3 axis = mat3(scene.voxelMatrix) * normal;
	// No volume placed yet (the block is written after the first frames): no indirect light. An
	// unwritten block also leaves the position, and so the axis, undefined (not a number).
	if (!(dot(axis, axis) > 0.0)) return vec3(0.0);
	vec3 origin = (scene.voxelMatrix * vec4(position, 1.0)).xyz;
	uint cascade = 0u;
	while (any(greaterThan(abs(origin), vec3(1.0)))) {
		if (cascade + 1u >= min(CASCADES, 16u)) return vec3(0.0);
		origin /= scene.voxelCascadePower;
		++cascade;
	}
	vec3 direction = normalize(axis);
	float distance = voxel * max(scene.voxelTraceStartOffsetFactor, 1.0);
	vec4 gathered = vec4(0.0);
	for (int step = 0; step < 24 && gathered.a < 1.0; ++step) {
		vec3 point = origin + direction * distance;
		if (any(greaterThan(abs(point), vec3(1.0)))) break;
		float diameter = max(voxel, 1.1547 * distance); // a 60-degree cone
		vec4 voxelSample = sampleVoxels(cascade, point * 0.5 + 0.5, log2(diameter / voxel));
		gathered += (1.0 - gathered.a) * vec4(voxelSample.rgb * voxelSample.a, voxelSample.a);
		distance += diameter * 0.5;
	}
	float falloff = scene.voxelOcclusionFalloff > 0.0 ? scene.voxelOcclusionFalloff : 1.0;
	return gathered.rgb * (1.0 - clamp(gathered.a * falloff, 0.0, 1.0) * 0.5);
}
#endif

vec3 shade(Surface surface) {
	vec3 light = scene.ambient + surface.baked;
	uint count = min(scene.lightCount, uint(lights.length()));
	for (uint i = 0u; i < count; ++i) {
		Light source = lights[i];
		// A lightmapped surface has the static lights' light baked in.
		if (surface.lightmapped && source.type > 0) continue;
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
		light += source.color * source.intensity * facing * attenuation * visibility(source, surface.position, surface.normal, direction, distance);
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

// What one sample of the pixel adds to its colour and motion. The normal (from the depth of the
// first sample's neighbours) and the sky colour are worked out once per pixel, when first needed.
struct PixelSamples {
	vec4 color;
	vec2 motion;
	vec3 normal;
	bool normalKnown;
	vec3 sky;
	bool skyKnown;
};

void addSample(ivec2 p, ivec2 size, int s, Eye eye, vec3 direction, inout PixelSamples pixel) {
	uvec2 id = fetchId(p, s);
	Surface surface;
	vec3 position = positionAt(p, size, s);
	vec2 fog;
	if (!surfaceOf(id, position, surface)) {
		// Nothing drawn here: the sky box along the view ray, behind the fog's whole range.
		if (!pixel.skyKnown) {
			pixel.sky = skyColor(direction);
			pixel.skyKnown = true;
		}
		fog = fogAlong(eye.position.xyz, direction, scene.fogRange.y);
		// Without a sky box or fog nothing is there: transparent black, as before any sky.
		pixel.color += vec4(pixel.sky * fog.y + scene.fogColor * fog.x, scene.skyboxPresent != 0u || fog.x > 0.0 ? 1.0 : 0.0);
		return;
	}
	surface.position = position;
	if (!pixel.normalKnown) {
		pixel.normal = normalAt(p, size, positionAt(p, size, 0));
		pixel.normalKnown = true;
	}
	surface.normal = pixel.normal;
	fog = fogAlong(eye.position.xyz, direction, distance(eye.position.xyz, position));
	pixel.color += vec4(shade(surface) * fog.y + scene.fogColor * fog.x, 1.0);
	pixel.motion += motionOf(id, surface.position);
}

void lightPixel(ivec2 p, ivec2 size) {
	Eye eye = scene.eyes[0];
	vec3 direction = viewRay(eye, (vec2(p) + 0.5) / vec2(size));
	PixelSamples pixel = PixelSamples(vec4(0.0), vec2(0.0), vec3(0.0), false, vec3(0.0), false);
#if MSAA
	int samples = sampleCount();
	for (int s = 0; s < samples; ++s) addSample(p, size, s, eye, direction, pixel);
	pixel.color /= float(samples);
	pixel.motion /= float(samples);
#else
	// A single sample is no loop: a CPU driver runs a loop's body once more, for the whole group
	// of pixels with every lane masked off, before it sees that all of them are done; here that
	// was the pixel's whole work a second time.
	addSample(p, size, 0, eye, direction, pixel);
#endif
	vec4 color = pixel.color;

	float exposure = scene.exposure > 0.0 ? scene.exposure : 1.0;
	color.rgb *= exposure;
	vec3 bright = luminance(color.rgb) > scene.bloomThreshold ? color.rgb : vec3(0.0);

	imageStore(imageColor, p, color);
	imageStore(imageBright, p, vec4(bright, color.a));
	imageStore(imageMotion, p, vec4(pixel.motion, 0.0, 0.0));
}

void main() {
	ivec2 size = imageSize(imageColor);
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(p, size))) return;
	// One copy of the pixel's work: a CPU driver runs every branch of the program in lockstep for
	// a group of pixels, so a copy chosen per dispatch (with or without the shadow look-ups, which
	// give 1 for a light without a map anyway) cost both copies.
	lightPixel(p, size);
}
