// The voxel volume's placement, its shader block and the checks made before any image exists.
#include "behavior.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

// Returns the first reason the grid cannot be made, or an empty string when it can. The order
// matters: the cascade check multiplies spans the axis loop has already found finite and nonzero.
std::string ext::vxgi::gridRefusal(const Metadata& metadata, std::uint32_t maxImageDimension3D) {
	const auto& s = metadata.size;
	if (s.x == 0 || s.y == 0 || s.z == 0) return fmt::format("the grid size {}x{}x{} has no voxels (\"vxgi\".\"size\")", s.x, s.y, s.z);
	// The device's limit holds for each axis alone, so testing the longest side covers all three.
	const std::uint32_t largest = std::max({s.x, s.y, s.z});
	if (largest > maxImageDimension3D)
		return fmt::format("the grid size {}x{}x{} is past the device's 3-D image limit of {}", s.x, s.y, s.z, maxImageDimension3D);
	const auto& lo = metadata.extents.min;
	const auto& hi = metadata.extents.max;
	for (unsigned char axis = 0; axis < 3; ++axis) {
		// Extents past a float's range, or spanning more than it, would make the projection NaN.
		if (!std::isfinite(hi[axis] - lo[axis]))
			return fmt::format("the extents span no finite length on axis {} (min {}, max {}, \"vxgi\".\"extents\")", "xyz"[axis], lo[axis], hi[axis]);
		// Only equal bounds are refused, since volumeMatrix divides by their difference; a maximum
		// below the minimum passes.
		if (!(hi[axis] != lo[axis]))
			return fmt::format("the extents have no depth on axis {} (min {} = max {}, \"vxgi\".\"extents\")", "xyz"[axis], lo[axis], hi[axis]);
	}
	if (metadata.cascades > 1) {
		// The last cascade's span, as the shaders grow it: one multiplication per cascade.
		float scale = 1;
		// With 3 cascades and a power of 2, c takes 1 and 2 and scale ends at 4, if maxCascades
		// allows that many. The cap keeps a huge count from spinning here; fitRefusal is what
		// refuses the count itself.
		for (std::uint64_t c = 1; c < metadata.cascades && c < maxCascades; ++c) scale *= metadata.cascadePower;
		for (unsigned char axis = 0; axis < 3; ++axis)
			if (!std::isfinite((hi[axis] - lo[axis]) * scale))
				return fmt::format("{} cascades grown {} times each span no finite length on axis {} (\"vxgi\".\"cascadePower\")", metadata.cascades,
					metadata.cascadePower, "xyz"[axis]);
	}
	return {};
}

std::string ext::vxgi::fitRefusal(std::uint64_t cascades, std::uint32_t textures2D, std::uint32_t cubemaps, std::uint32_t textures3D, const Limits& limits) {
	if (cascades > maxCascades) return fmt::format("{} cascades are more than the {} the voxel shaders draw (engine.scenes.vxgi.cascades)", cascades, maxCascades);
	// Two cascades need 20 storage images, and with the noise 21 3-D textures below. The ten must
	// agree with `lists` in gridBytes.
	const std::uint64_t storage = 10 * cascades;
	if (storage > limits.storageImages)
		return fmt::format("{} cascades need {} storage images in one stage, the device allows {} (maxPerStageDescriptorStorageImages)", cascades, storage,
			limits.storageImages);
	// Widening the first term makes the whole sum 64-bit, so large 32-bit counts cannot wrap to a
	// small total that passes.
	const std::uint64_t samplers = std::uint64_t{textures2D} + cubemaps + 1;
	if (samplers > limits.samplers)
		return fmt::format("the voxel pass samples {} textures in one stage, the device allows {} (maxPerStageDescriptorSamplers)", samplers, limits.samplers);
	if (storage + 1 > textures3D)
		return fmt::format("the noise and {} voxel images need {} 3-D textures, engine.scenes.textures.max.\"3D\" is {}", storage, storage + 1, textures3D);
	return {};
}

namespace {
	// Stops at the first overflow and returns the largest value, even if a later factor is 0. An
	// empty list gives 1.
	std::uint64_t saturatingProduct(std::initializer_list<std::uint64_t> factors) {
		std::uint64_t product = 1;
		for (const std::uint64_t factor : factors)
			if (__builtin_mul_overflow(product, factor, &product)) return std::numeric_limits<std::uint64_t>::max();
		return product;
	}
}

// Sums the texels of every mip level, then multiplies by bytes, images and cascades. A 4x4x4 grid
// has 64 + 8 + 1 = 73 texels, so one cascade takes 73 * 4 * 10 = 2920 bytes. Overflow gives the
// largest value, so memoryRefusal sees a huge size and not a wrapped one.
std::uint64_t ext::vxgi::gridBytes(const Metadata& metadata) {
	const auto& s = metadata.size;
	std::uint64_t texels = 0;
	// The chain runs down to one texel along the largest axis, as the images make it.
	for (std::uint32_t level = 0; level < 32 && (std::max({s.x, s.y, s.z}) >> level) > 0; ++level) {
		// Short axes stay at 1 while the longest still halves: 8x2x2 is followed by 4x1x1, not by
		// a level with no texels.
		const std::uint64_t x = std::max(s.x >> level, 1u), y = std::max(s.y >> level, 1u), z = std::max(s.z >> level, 1u);
		if (__builtin_add_overflow(texels, saturatingProduct({x, y, z}), &texels)) return std::numeric_limits<std::uint64_t>::max();
	}
	constexpr std::uint64_t lists = 10, bytesPerTexel = 4;
	return saturatingProduct({texels, bytesPerTexel, lists, metadata.cascades});
}

std::string ext::vxgi::memoryRefusal(const Metadata& metadata, std::uint64_t heapBytes) {
	const std::uint64_t bytes = gridBytes(metadata);
	if (bytes <= heapBytes) return {};
	const auto& s = metadata.size;
	return fmt::format("the grid size {}x{}x{} needs {} bytes of voxel images ({} cascades of ten), past the {} bytes of the device's largest memory heap",
		s.x, s.y, s.z, bytes, metadata.cascades, heapBytes);
}

// Maps the box around the position to -1..1 on each axis, moving it in whole units only. With
// extents -8..8 and x = 3.7, d.x is floor(11.7) = 11, then floor(11 - 8) = 3; the box is -5..11,
// m[0] is 0.125 and m[12] is -0.375, so x = 3 lands on 0.
pod::Matrix4f ext::vxgi::volumeMatrix(const pod::Vector<float, 3>& position, const pod::Vector<float, 3>& min, const pod::Vector<float, 3>& max) {
	pod::Vector<float, 3> d{std::floor(position.x - min.x), std::floor(position.y - min.y), std::floor(position.z - min.z)};
	d = {std::floor(d.x + min.x), std::floor(d.y + min.y), std::floor(d.z + min.z)};
	// This flip goes with the missing minus sign in m[14]: at z = 3.7 the box is -11..5 and m[14]
	// is -0.375, so z = 3 still lands on 0. Changing one without the other would move the volume
	// the wrong way along z.
	d.z = -d.z;
	const pod::Vector<float, 3> lo{min.x + d.x, min.y + d.y, min.z + d.z};
	const pod::Vector<float, 3> hi{max.x + d.x, max.y + d.y, max.z + d.z};
	pod::Matrix4f m = zy::matrix::identity();
	m[0] = 2 / (hi.x - lo.x);
	m[5] = 2 / (hi.y - lo.y);
	m[10] = 2 / (hi.z - lo.z);
	m[12] = -(hi.x + lo.x) / (hi.x - lo.x);
	m[13] = -(hi.y + lo.y) / (hi.y - lo.y);
	m[14] = (hi.z + lo.z) / (hi.z - lo.z);
	return m;
}

// Writes the fields at fixed byte offsets, which the shader's block must share. Clearing first
// leaves any bytes past 88 at 0.
void ext::vxgi::fillVoxelBlock(VoxelBlock& block, const Metadata& metadata) {
	block.fill(0);
	std::memcpy(block.data(), &metadata.matrix, 64);
	std::memcpy(block.data() + 64, &metadata.cascadePower, 4);
	std::memcpy(block.data() + 68, &metadata.granularity, 4);
	// One voxel in volume units; 0 while nothing is sized (no division by zero).
	const float extent = static_cast<float>(std::max({metadata.size.x, metadata.size.y, metadata.size.z})) * metadata.voxelizeScale;
	// A longest side of 256 at scale 1 gives 1/256; an infinite or NaN extent gives 0 as well.
	const float voxel = extent != 0 && std::isfinite(extent) ? 1.0f / extent : 0.0f;
	std::memcpy(block.data() + 72, &voxel, 4);
	std::memcpy(block.data() + 76, &metadata.occlusionFalloff, 4);
	std::memcpy(block.data() + 80, &metadata.traceStartOffsetFactor, 4);
	std::memcpy(block.data() + 84, &metadata.shadows, 4);
}

// Without a positive limiter the caller's flag decides and is left alone; otherwise the flag is
// overwritten with the answer. With limiter 1 and delta 0.5 the timer goes 0.5, 1, 1.5, and the
// fourth call is due, because the comparison is strict. That call drops the surplus and does not
// add its own delta.
bool ext::vxgi::volumeUpdateDue(Metadata& metadata, bool& periodFlag, float delta) {
	if (metadata.limiter <= 0) return periodFlag;
	if (metadata.limiterTimer > metadata.limiter) {
		metadata.limiterTimer = 0;
		periodFlag = true;
		return true;
	}
	metadata.limiterTimer += delta;
	periodFlag = false;
	return false;
}
