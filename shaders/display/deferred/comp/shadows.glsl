// Shadow maps of the lights, for the deferred lighting (included by lighting.glsl after its
// constant-index texture switches). A light record names its map by `mapType` and `mapIndex`:
//   0: one 2-D map per view, seen through the record's own view and projection;
//   1: a cube (the point light's six faces) at `mapIndex` of samplerCubemaps;
//   2: the six faces as 2-D maps from `mapIndex` on;
// 2-D maps sit in samplerTextures from scene.shadowSlot2D on. Depths are compared as view-space
// distances, so both depth conventions (reversed infinite and -1..1) compare the same way round.
// Depth formats are not filtered linearly everywhere: softening is `shadowSamples` taps (PCF).
#ifndef ZY_DEFERRED_SHADOWS
#define ZY_DEFERRED_SHADOWS

#define SHADOW_SIZE_2D_CASE(i) case i: if (i < TEXTURES) return textureSize(samplerTextures[i], 0); break;
#define SHADOW_SIZE_CUBE_CASE(i) case i: if (i < CUBEMAPS) return textureSize(samplerCubemaps[i], 0); break;

ivec2 shadowSize2D(uint index) {
	switch (index) {
		SHADOW_SIZE_2D_CASE(0) SHADOW_SIZE_2D_CASE(1) SHADOW_SIZE_2D_CASE(2) SHADOW_SIZE_2D_CASE(3)
		SHADOW_SIZE_2D_CASE(4) SHADOW_SIZE_2D_CASE(5) SHADOW_SIZE_2D_CASE(6) SHADOW_SIZE_2D_CASE(7)
		SHADOW_SIZE_2D_CASE(8) SHADOW_SIZE_2D_CASE(9) SHADOW_SIZE_2D_CASE(10) SHADOW_SIZE_2D_CASE(11)
		SHADOW_SIZE_2D_CASE(12) SHADOW_SIZE_2D_CASE(13) SHADOW_SIZE_2D_CASE(14) SHADOW_SIZE_2D_CASE(15)
		SHADOW_SIZE_2D_CASE(16) SHADOW_SIZE_2D_CASE(17) SHADOW_SIZE_2D_CASE(18) SHADOW_SIZE_2D_CASE(19)
		SHADOW_SIZE_2D_CASE(20) SHADOW_SIZE_2D_CASE(21) SHADOW_SIZE_2D_CASE(22) SHADOW_SIZE_2D_CASE(23)
		SHADOW_SIZE_2D_CASE(24) SHADOW_SIZE_2D_CASE(25) SHADOW_SIZE_2D_CASE(26) SHADOW_SIZE_2D_CASE(27)
		SHADOW_SIZE_2D_CASE(28) SHADOW_SIZE_2D_CASE(29) SHADOW_SIZE_2D_CASE(30) SHADOW_SIZE_2D_CASE(31)
		default: break;
	}
	return ivec2(1);
}

ivec2 shadowSizeCube(uint index) {
	switch (index) {
		SHADOW_SIZE_CUBE_CASE(0) SHADOW_SIZE_CUBE_CASE(1) SHADOW_SIZE_CUBE_CASE(2) SHADOW_SIZE_CUBE_CASE(3)
		SHADOW_SIZE_CUBE_CASE(4) SHADOW_SIZE_CUBE_CASE(5) SHADOW_SIZE_CUBE_CASE(6) SHADOW_SIZE_CUBE_CASE(7)
		SHADOW_SIZE_CUBE_CASE(8) SHADOW_SIZE_CUBE_CASE(9) SHADOW_SIZE_CUBE_CASE(10) SHADOW_SIZE_CUBE_CASE(11)
		SHADOW_SIZE_CUBE_CASE(12) SHADOW_SIZE_CUBE_CASE(13) SHADOW_SIZE_CUBE_CASE(14) SHADOW_SIZE_CUBE_CASE(15)
		SHADOW_SIZE_CUBE_CASE(16) SHADOW_SIZE_CUBE_CASE(17) SHADOW_SIZE_CUBE_CASE(18) SHADOW_SIZE_CUBE_CASE(19)
		SHADOW_SIZE_CUBE_CASE(20) SHADOW_SIZE_CUBE_CASE(21) SHADOW_SIZE_CUBE_CASE(22) SHADOW_SIZE_CUBE_CASE(23)
		SHADOW_SIZE_CUBE_CASE(24) SHADOW_SIZE_CUBE_CASE(25) SHADOW_SIZE_CUBE_CASE(26) SHADOW_SIZE_CUBE_CASE(27)
		SHADOW_SIZE_CUBE_CASE(28) SHADOW_SIZE_CUBE_CASE(29) SHADOW_SIZE_CUBE_CASE(30) SHADOW_SIZE_CUBE_CASE(31)
		default: break;
	}
	return ivec2(1);
}

// Point light faces. Eye i of the light camera renders layer i looking along cube face i (+X, -X,
// +Y, -Y, +Z, -Z); its view is the eye-0 view turned by the face's rotation. `local` is the
// light-space vector (eye-0 view space turned back by the eye-0 rotation).
vec3 shadowLocal(vec3 eye0) { return vec3(eye0.z, eye0.y, -eye0.x); }

uint shadowFace(vec3 local) {
	vec3 a = abs(local);
	if (a.x >= a.y && a.x >= a.z) return local.x > 0.0 ? 0u : 1u;
	if (a.y >= a.z) return local.y > 0.0 ? 2u : 3u;
	return local.z > 0.0 ? 4u : 5u;
}

// The light-space vector in face i's view space (the inverse of the face's rotation).
vec3 shadowFaceView(uint face, vec3 u) {
	switch (face) {
		case 0u: return vec3(-u.z, u.y, u.x);
		case 1u: return vec3(u.z, u.y, -u.x);
		case 2u: return vec3(u.x, -u.z, u.y);
		case 3u: return vec3(u.x, u.z, -u.y);
		case 4u: return u;
		default: return vec3(-u.x, u.y, -u.z);
	}
}

// The cube direction that samples texel (s, t) of layer `face`: the sampler's face table read
// backwards (+X: sc = -z, tc = -y; -X: sc = z, tc = -y; +Y: sc = x, tc = z; -Y: sc = x, tc = -z;
// +Z: sc = x, tc = -y; -Z: sc = -x, tc = -y).
vec3 shadowCubeDirection(uint face, vec2 st) {
	vec2 c = st * 2.0 - 1.0;
	switch (face) {
		case 0u: return vec3(1.0, -c.y, -c.x);
		case 1u: return vec3(-1.0, -c.y, c.x);
		case 2u: return vec3(c.x, 1.0, c.y);
		case 3u: return vec3(c.x, -1.0, -c.y);
		case 4u: return vec3(c.x, -c.y, 1.0);
		default: return vec3(-c.x, -c.y, -1.0);
	}
}

// The view-space distance a stored depth stands for: d = P22 + P32 / z in both conventions; the
// cleared depth (nothing drawn) is infinitely far.
float shadowDistance(mat4 projection, float depth) {
	float denominator = depth - projection[2][2];
	if (abs(denominator) < 1e-20) return 1e30;
	float z = projection[3][2] / denominator;
	return z > 0.0 ? z : 1e30;
}

float shadowStored(Light source, uint face, vec2 st) {
	if (source.mapType == 1) return sampleCube(uint(source.mapIndex), shadowCubeDirection(face, clamp(st, 0.0, 1.0))).r;
	uint layer = source.mapType == 2 ? face : 0u;
	return sampleTexture(scene.shadowSlot2D + uint(source.mapIndex) + layer, st).r;
}

// The k-th tap's offset in texels. A chain of selects rather than a constant array: an array
// indexed at run time is copied into every invocation's memory by a CPU driver, which made the
// taps cost several times the look-ups themselves.
vec2 shadowTap(int k) {
	return k == 0 ? vec2(0.0)
		: k == 1 ? vec2(-0.6, -0.4)
		: k == 2 ? vec2(0.5, -0.6)
		: k == 3 ? vec2(0.6, 0.5)
		: k == 4 ? vec2(-0.5, 0.6)
		: k == 5 ? vec2(0.0, -1.0)
		: k == 6 ? vec2(1.0, 0.0)
		: vec2(0.0, 1.0);
}

// How much of the light reaches the point: 1 where no map says otherwise, 0 behind an occluder.
float shadowVisibility(Light source, vec3 position, vec3 normal) {
	if (source.mapIndex < 0) return 1.0;
	bool cube = source.mapType == 1 || source.mapType == 2;
	if (!cube && source.mapType != 0) return 1.0;
	ivec2 size = cube && source.mapType == 1 ? shadowSizeCube(uint(source.mapIndex))
		: shadowSize2D(scene.shadowSlot2D + uint(source.mapIndex));
	float scale = abs(source.projection[1][1]);
	if (scale <= 0.0 || size.y <= 0) return 1.0;

	// The point moved off its surface by a little more than a map texel there, so that a lit
	// surface does not shadow itself (depth bias alone is next to nothing with float depth).
	vec3 eye = (source.view * vec4(position, 1.0)).xyz;
	uint face = 0u;
	float depth = eye.z;
	if (cube) {
		face = shadowFace(shadowLocal(eye));
		depth = shadowFaceView(face, shadowLocal(eye)).z;
	}
	float texel = 2.0 * max(depth, 0.0) / (scale * float(size.y));
	vec3 moved = position + normal * (2.0 * texel + max(source.bias, 0.0));
	vec3 view = (source.view * vec4(moved, 1.0)).xyz;
	if (cube) view = shadowFaceView(face, shadowLocal(view));
	vec4 clip = source.projection * vec4(view, 1.0);
	// Outside a per-view map's frustum the view gives no light (a spot light's cone; one face of
	// a point light drawn as six views).
	if (clip.w <= 0.0) return cube ? 1.0 : 0.0;
	vec2 st = clip.xy / clip.w * 0.5 + 0.5;
	if (!cube && (any(lessThan(st, vec2(0.0))) || any(greaterThan(st, vec2(1.0))))) return 0.0;

	int taps = clamp(scene.shadowSamples, 1, 8);
	float lit = 0.0;
	for (int k = 0; k < taps; ++k) {
		vec2 at = st + shadowTap(k) / vec2(size);
		float stored = shadowDistance(source.projection, shadowStored(source, face, at));
		lit += view.z <= stored + texel ? 1.0 : 0.0;
	}
	return lit / float(taps);
}

#endif
