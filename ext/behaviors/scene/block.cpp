/*
 * Packs the camera, lighting, fog, voxel and ray values into the fixed byte layout the scene
 * shaders read, and tells whether the view has moved since a cached block. fillSceneBlock clears
 * the block, writes both eyes and then the shared words, taking matrix products and inverses from
 * a per-thread memo. cachedBlock passes the cached block in as the previous one, then asks
 * viewMoved whether the new block should replace it. The two blocks must therefore share one
 * layout, with the first eye's view at offset 0.
 */
#include "buffers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {
	using ext::scenebehavior::SceneBlock;

	template <typename T>
	void putWord(SceneBlock& block, std::size_t offset, const T& value) {
		// The type of the value decides how many bytes are written, so widening a settings field
		// would run over the word after it. The offset must leave room for the whole value inside
		// the block.
		static_assert(std::is_trivially_copyable_v<T>);
		std::memcpy(block.data() + offset, &value, sizeof(T));
	}

	// Writes 12 bytes, not 16, which leaves the fourth word to another value: the fog color at 880
	// ends where the step scale at 892 begins.
	void putVector3(SceneBlock& block, std::size_t offset, const pod::Vector<float, 3>& v) {
		const float words[3] = {v.x, v.y, v.z};
		std::memcpy(block.data() + offset, words, sizeof(words));
	}

	// What an eye's words derive from its view and projection: the product and both inverses,
	// most of the block's cost.
	struct EyeDerived {
		pod::Matrix4f product, inverseView, inverseProjection;
	};

	// A camera that holds still hands over the same two matrices frame after frame: each eye
	// keeps (per thread) the last ones it was given with what they gave, and works it out again
	// only when either differs in any bit.
	const EyeDerived& derived(std::size_t e, const ext::scenebehavior::EyeValues& eye) {
		struct Last {
			bool known = false;
			pod::Matrix4f view, projection;
			EyeDerived derived;
		};
		// The returned reference holds until this thread passes other matrices for the same eye;
		// `e` must be 0 or 1.
		thread_local std::array<Last, 2> last;
		Last& kept = last[e];
		// Without `known`, a first camera equal to the initial contents would get words that were
		// never worked out.
		if (!kept.known || std::memcmp(&kept.view, &eye.view, sizeof(eye.view)) != 0 ||
			std::memcmp(&kept.projection, &eye.projection, sizeof(eye.projection)) != 0) {
			kept.view = eye.view;
			kept.projection = eye.projection;
			kept.derived = {zy::matrix::multiply(eye.projection, eye.view), zy::matrix::inverse(eye.view), zy::matrix::inverse(eye.projection)};
			kept.known = true;
		}
		return kept.derived;
	}
}

void ext::scenebehavior::fillSceneBlock(SceneBlock& block, const ExtSceneBehavior::Metadata& settings, const BlockValues& values) {
	// Gives every byte not written below a defined value, including the previous products when
	// there is no previous block. `values.previous` must be a different block, or this would wipe
	// it before it is read.
	block.fill(0);
	for (std::size_t e = 0; e < 2; ++e) {
		const std::size_t at = e * blockOffsets::eyeSize;
		const auto& eye = values.eyes[e];
		const EyeDerived& words = derived(e, eye);
		putWord(block, at + 0, eye.view);
		putWord(block, at + 64, eye.projection);
		putWord(block, at + 128, words.product);
		// The previous block's product at 128 becomes this block's previous product at 192.
		if (values.previous) std::memcpy(block.data() + at + 192, values.previous->data() + at + 128, 64);
		putWord(block, at + 256, words.inverseView);
		putWord(block, at + 320, words.inverseProjection);
		putVector3(block, at + 384, eye.position);
	}

	putWord(block, blockOffsets::lightCount, values.lights);
	putWord(block, blockOffsets::materialCount, values.materials);
	putWord(block, blockOffsets::textureCount, values.textures);
	putWord(block, blockOffsets::shadowSlot2D, values.shadowSlot2D);
	putWord(block, blockOffsets::parameters, settings.shaderParameters);
	putWord(block, 832, settings.shaderMode);
	putWord(block, 836, settings.shaderScalar);
	putWord(block, 840, values.msaa);
	putWord(block, 844, settings.frameAccumulate);
	putVector3(block, 848, {settings.ambient.x, settings.ambient.y, settings.ambient.z});
	putWord(block, blockOffsets::skyboxIndex, values.skyboxIndex);
	putWord(block, 864, settings.maxShadows);
	// The number of shadow taps; shaders take 1 or less as one.
	putWord(block, blockOffsets::shadowSamples, settings.shadowSamples);
	// Widened to 32 bits, because putWord would copy only the single byte of a bool.
	putWord(block, 872, static_cast<std::uint32_t>(settings.useLightmaps ? 1 : 0));
	putWord(block, blockOffsets::skyboxPresent, static_cast<std::uint32_t>(values.skybox ? 1 : 0));

	putVector3(block, 880, settings.fogColor);
	putWord(block, 892, settings.fogStepScale);
	// With a timescale of 0.5, 10 seconds give a drift of 5, so an offset of 0.2 becomes 1.0.
	const float drift = settings.fogDensityTimescale * values.time;
	putVector3(block, 896, {settings.fogDensityOffset.x * drift, settings.fogDensityOffset.y * drift, settings.fogDensityOffset.z * drift});
	putWord(block, 908, settings.fogDensityScale);
	putWord(block, 912, settings.fogRange);
	putWord(block, 920, settings.fogDensityThreshold);
	putWord(block, 924, settings.fogDensityMultiplier);
	putWord(block, 928, settings.fogAbsorbtion);

	putWord(block, 944, settings.exposure);
	putWord(block, 948, settings.gamma);
	putWord(block, 952, settings.bloomThreshold);

	const auto& voxel = values.voxel;
	putWord(block, 960, voxel.matrix);
	putWord(block, 1024, voxel.cascadePower);
	putWord(block, 1028, voxel.granularity);
	// One voxel in volume units; 0 while no voxel volume is sized (no division by zero).
	const float extent = static_cast<float>(voxel.largestSize) * voxel.voxelizeScale;
	// A largest size of 64 at scale 2 gives 1/128; an extent that is not finite also gives 0.
	putWord(block, 1032, extent != 0 && std::isfinite(extent) ? 1.0f / extent : 0.0f);
	putWord(block, 1036, voxel.occlusionFalloff);
	putWord(block, 1040, voxel.traceStartOffsetFactor);
	putWord(block, 1044, voxel.shadows);

	const auto& ray = values.ray;
	putWord(block, 1056, ray.defaultRayBounds);
	putWord(block, 1064, ray.alphaTestOffset);
	putWord(block, 1072, ray.samples);
	putWord(block, 1076, ray.paths);
	putWord(block, 1080, ray.frameAccumulationMinimum);
}

// Only the first eye's view matrix counts, element by element. As cachedBlock keeps the old block
// while this is false, slow motion adds up: steps of 0.00004 in one element pass the limit at the
// third.
bool ext::scenebehavior::viewMoved(const SceneBlock& block, const SceneBlock& cached) {
	float a[16], b[16];
	std::memcpy(a, block.data(), sizeof(a));
	std::memcpy(b, cached.data(), sizeof(b));
	for (std::size_t i = 0; i < 16; ++i)
		if (std::abs(a[i] - b[i]) > 0.0001f) return true;
	return false;
}
