#pragma once

#include <cstdint>

namespace ext::vulkan {
	struct Shader;

	namespace rendermode {
		// The scene shaders look 2-D textures and cube maps up by index through switches over
		// slots 0 to 31 (some devices cannot index sampler arrays dynamically): a texture in a
		// slot past them draws as if there were none.
		constexpr std::uint32_t reachedSlots = 32;

		// How many scene textures, cube maps and voxel cascades the scene shaders are built for:
		// engine.scenes.textures.max."2D" and ."cube" and engine.scenes.vxgi.cascades of the
		// configuration, each taken only when it is a number.
		struct SceneArrays {
			std::uint32_t textures = 512;
			std::uint32_t cubemaps = 128;
			std::uint32_t cascades = 16;
		};
		SceneArrays sceneArrays();
		// Sets the shader's "TEXTURES", "CUBEMAPS" and "CASCADES" constants and the counts of its
		// texture arrays ("samplerTextures", "samplerCubemaps" and each voxel list per cascade).
		void sizeSceneArrays(Shader& shader, const SceneArrays& arrays);
	}
}
