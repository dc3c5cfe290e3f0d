#pragma once

#include <zy/ext/vulkan/texture.h>
#include <zy/utils/memory/allocator.h>

namespace pod {
	// A scene entity's textures that the scene shaders sample besides the graphs' own: the noise
	// volume, the sky box and, per voxel cascade, the voxel images (one list per shader binding,
	// in binding order).
	struct SceneTextures {
		ext::vulkan::Texture3D noise;
		ext::vulkan::TextureCube skybox;
		struct Voxels {
			zy::stl::vector<ext::vulkan::Texture3D> drawId;
			zy::stl::vector<ext::vulkan::Texture3D> instanceId;
			zy::stl::vector<ext::vulkan::Texture3D> normalX;
			zy::stl::vector<ext::vulkan::Texture3D> normalY;
			zy::stl::vector<ext::vulkan::Texture3D> radianceR;
			zy::stl::vector<ext::vulkan::Texture3D> radianceG;
			zy::stl::vector<ext::vulkan::Texture3D> radianceB;
			zy::stl::vector<ext::vulkan::Texture3D> radianceA;
			zy::stl::vector<ext::vulkan::Texture3D> count;
			zy::stl::vector<ext::vulkan::Texture3D> output;

			// The ten lists in binding order.
			template <typename F>
			void forEach(F&& f) {
				for (auto* list : {&drawId, &instanceId, &normalX, &normalY, &radianceR, &radianceG, &radianceB, &radianceA, &count, &output}) f(*list);
			}
			template <typename F>
			void forEach(F&& f) const {
				for (const auto* list : {&drawId, &instanceId, &normalX, &normalY, &radianceR, &radianceG, &radianceB, &radianceA, &count, &output})
					f(*list);
			}
		} voxels;
	};
}
