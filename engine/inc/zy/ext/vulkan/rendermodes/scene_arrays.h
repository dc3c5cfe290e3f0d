#pragma once

#include <cstdint>
#include <optional>

#include <vulkan/vulkan.h>

namespace ext::vulkan {
	struct Shader;

	namespace rendermode {
		// The scene shaders look 2-D textures and cube maps up by index through switches over
		// slots 0 to 31 (some devices cannot index sampler arrays dynamically): a texture in a
		// slot past them draws as if there were none.
		constexpr std::uint32_t reachedSlots = 32;
		// The voxel shaders' switches over the cascade arrays end at cascade 16.
		constexpr std::uint32_t reachedCascades = 16;
		// Voxel images per cascade: one per voxel list.
		constexpr std::uint32_t voxelLists = 10;
		// What the lighting pass samples besides the arrays: "id", "depth" and the noise volume.
		constexpr std::uint32_t lightingOwnSamplers = 3;
		// Its other resources in the same stage: three storage images, six storage buffers, the
		// scene block and, when it traces, the acceleration structure.
		constexpr std::uint32_t lightingOtherResources = 11;

		// How many scene textures, cube maps, 3-D textures and voxel cascades the scene shaders are
		// built for: engine.scenes.textures.max."2D", ."cube" and ."3D" and engine.scenes.vxgi.cascades
		// of the configuration, each taken only when it is a number, and bounded (boundSceneArrays).
		struct SceneArrays {
			std::uint32_t textures = 512;
			std::uint32_t cubemaps = 128;
			std::uint32_t volumes = 128;
			std::uint32_t cascades = 16;
			// Whether the lighting pass samples the voxel arrays: false when voxel light is off, or
			// when no cascade fits beside the other arrays.
			bool voxels = true;
		};

		// What one stage of the lighting pass may bind on a device: its samplers (each also a
		// sampled image and a resource) and its storage images (the voxel pass writes its cascades).
		struct StageLimits {
			std::uint32_t samplers = 0;
			std::uint32_t storageImages = 0;
		};
		StageLimits stageLimits(const VkPhysicalDeviceLimits& limits);

		// The counts as the shaders and the device take them. The 2-D and cube arrays hold 1 to 32
		// (an array of none is no valid shader; the switches reach 32), the cascades at most 16.
		// With `voxels` (the lighting pass samples voxel light) and a device, the cascades also fit
		// its storage images (ten a cascade), and the lighting pass's samplers hold its own three,
		// both arrays and ten a cascade: the arrays leave room for one cascade, the larger of the two
		// giving way first, and the cascades take what is left. When not one cascade fits (or none is
		// asked for), `voxels` comes back false and the arrays are bounded as without voxel light.
		// The 3-D array holds at most the noise and ten images a cascade.
		SceneArrays boundSceneArrays(const SceneArrays& asked, const std::optional<StageLimits>& device, bool voxels);

		// The configured counts, bounded for the global device (when it is made) and the voxel
		// pipeline setting. One WARNING for each configured number taken otherwise, naming the count
		// used, and one when no cascade fits, which turns the voxel pipeline off; said again only
		// when the settings or the counts change.
		SceneArrays sceneArrays();
		// Sets the shader's "TEXTURES", "CUBEMAPS" and "CASCADES" constants and the counts of its
		// texture arrays ("samplerTextures", "samplerCubemaps" and each voxel list per cascade).
		void sizeSceneArrays(Shader& shader, const SceneArrays& arrays);
	}
}
