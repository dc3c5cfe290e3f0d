#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <zy/engine/graph/graph.h>
#include <zy/engine/graph/scene_textures.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>

#include "behavior.h"


// The scene block "UBO" the lighting, ray-generation and voxel passes read, built from plain
// values: its layout is the contract with those shaders (shaders/common/scene.glsl).
namespace ext::scenebehavior {
	constexpr std::size_t sceneBlockSize = 1088;
	using SceneBlock = std::array<std::uint8_t, sceneBlockSize>;

	// Offsets of the words the block carries besides the two eyes.
	namespace blockOffsets {
		constexpr std::size_t eyeSize = 400;
		constexpr std::size_t lightCount = 800;
		constexpr std::size_t materialCount = 804;
		constexpr std::size_t textureCount = 808;
		// Where the 2-D shadow maps begin in the 2-D array (after the scene's textures).
		constexpr std::size_t shadowSlot2D = 812;
		constexpr std::size_t parameters = 816;
		constexpr std::size_t skyboxIndex = 860;
		constexpr std::size_t shadowSamples = 868;
		// Whether the sky box has an image (1) or the background stays black (0).
		constexpr std::size_t skyboxPresent = 876;
	}

	// What the voxel global-illumination settings put into the block; the defaults until a
	// voxelizer is bound to the scene.
	struct VoxelWords {
		pod::Matrix4f matrix = zy::matrix::identity();
		float cascadePower = 0;
		float granularity = 0;
		std::uint32_t largestSize = 0;
		float voxelizeScale = 0;
		float occlusionFalloff = 0;
		float traceStartOffsetFactor = 1;
		std::uint32_t shadows = 0;
	};
	// The same of the ray-tracing settings.
	struct RayWords {
		pod::Vector<float, 2> defaultRayBounds{0.001f, 4096.0f};
		float alphaTestOffset = 0.001f;
		std::int32_t samples = 1;
		std::int32_t paths = 1;
		std::int32_t frameAccumulationMinimum = 0;
	};

	struct EyeValues {
		pod::Matrix4f view = zy::matrix::identity();
		pod::Matrix4f projection = zy::matrix::identity();
		pod::Vector<float, 3> position{0, 0, 0};
	};

	struct BlockValues {
		std::array<EyeValues, 2> eyes;
		// The block of the view cache entry: its eyes' projection x view become the previous ones.
		const SceneBlock* previous = nullptr;
		std::uint32_t lights = 0;
		std::uint32_t materials = 0;
		std::uint32_t textures = 0;
		std::uint32_t shadowSlot2D = 0;
		std::uint32_t skyboxIndex = 0;
		bool skybox = false;
		std::uint32_t msaa = 1;
		float time = 0;
		VoxelWords voxel;
		RayWords ray;
	};

	// The whole block, zero where nothing is written.
	void fillSceneBlock(SceneBlock& block, const ExtSceneBehavior::Metadata& settings, const BlockValues& values);

	// Whether eye 0's view differs between the blocks by more than 0.0001 in any element.
	bool viewMoved(const SceneBlock& block, const SceneBlock& cached);

	// Fills `block` against the view cache entry of the key (shader type, pipeline and graphic
	// address), made all zero on first use. True when accumulation starts over: eye 0's view
	// moved since the entry's block, or the bindings were `rewritten`; the entry then takes the
	// block.
	// `values.previous` is set to the entry.
	bool cachedBlock(std::string_view key, const ExtSceneBehavior::Metadata& settings, BlockValues& values, bool rewritten, SceneBlock& block);

	// How many 2-D shadow maps the 2-D array makes room for beside `textures` scene textures.
	// Within the slots the shaders reach, the scene textures come first; an array that is longer
	// than that reach gives the shadow maps its reachable slots first, since a map past them
	// would leave its light in the dark.
	std::size_t shadowRoom2D(std::size_t textures, std::size_t max2D);
	// The same for cube shadow maps: the reachable slots but one, kept for the sky box.
	std::size_t shadowRoomCube(std::size_t maxCube);

	// The scene shaders' texture arrays, one after the other: 2-D (the storage's textures, then
	// its 2-D shadow maps), cube (its cube shadow maps, then the sky box) and 3-D (the noise, then
	// the voxel images while voxel light is on), each cut at its maximum (one WARNING whenever
	// what is cut changes) and filled up with the empty texture of its shape. Shadow maps and
	// the sky box stay in the slots the shaders reach (shadowRoom2D, shadowRoomCube); a scene
	// texture that does not is left out.
	struct TextureArrays {
		zy::stl::vector<const ext::vulkan::Texture*> textures;
		std::size_t shadowSlot2D = 0; // the first 2-D shadow map's place
		std::size_t skyboxIndex = 0;  // the sky box's place in the cube array
		bool skybox = false;          // the sky box has an image
	};
	// Shadow maps whose image is among `undrawn` keep their places as empty textures.
	void planTextureArrays(TextureArrays& arrays, const pod::Graph::Storage& storage, const pod::SceneTextures& textures,
		const ExtSceneBehavior::Metadata& settings, std::span<const VkImage> undrawn = {});
}
