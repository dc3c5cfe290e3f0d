// The scene's shading inputs handed to one graphic: the bloom values, the texture arrays and the
// scene block, with the view cache that tells when accumulation starts over.
#include "buffers.h"

#include <ext/behaviors/rt/behavior.h>
#include <ext/behaviors/vxgi/behavior.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <zy/engine/graph/graph.h>
#include <zy/engine/graph/scene_textures.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	namespace vk = ext::vulkan;
	namespace sb = ext::scenebehavior;
	using SceneSettings = ext::ExtSceneBehavior::Metadata;

	const std::string uniformBlock = "UBO";

	struct TextKeyHash {
		using is_transparent = void;
		std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
	};

	// One block per shader type, pipeline and graphic address, for every scene and caller: the
	// block of the last view change, whose projection x view is the next block's previous one.
	struct ViewCache {
		std::mutex mutex;
		std::unordered_map<std::string, sb::SceneBlock, TextKeyHash, std::equal_to<>> entries;
	};
	ViewCache& viewCache() {
		static ViewCache cache;
		return cache;
	}

	// The planned arrays and the aliases made of them, kept per thread between calls so that a
	// call with nothing new allocates nothing.
	struct ArrayPlan {
		sb::TextureArrays arrays;
		zy::stl::vector<vk::Texture2D> list;
	};
	thread_local ArrayPlan plan;

	// How much of each array the last call had to leave out; a WARNING whenever that changes.
	struct Cuts {
		std::size_t textures2D = 0, shadows2D = 0, shadowsCube = 0, volumes = 0;
		bool operator==(const Cuts&) const = default;
	};
	std::mutex cutsMutex;
	Cuts lastCuts;
	// Whether lastCuts holds a cut: while none is made or remembered, nothing is locked.
	std::atomic<bool> cutRemembered = false;

	void reportCuts(const Cuts& cuts, const SceneSettings& metadata) {
		if (cuts == Cuts{} && !cutRemembered.load(std::memory_order_acquire)) return;
		std::lock_guard guard(cutsMutex);
		if (cuts == lastCuts) return;
		lastCuts = cuts;
		cutRemembered.store(!(cuts == Cuts{}), std::memory_order_release);
		if (cuts == Cuts{}) return;
		ZY_LOG_WARNING("The scene shaders bind {} 2-D, {} cube and {} 3-D textures: left out {} scene textures, {} 2-D shadow maps, {} cube shadow maps and {} "
					   "volumes",
			metadata.maxTextures2D, metadata.maxTexturesCube, metadata.maxTextures3D, cuts.textures2D, cuts.shadows2D, cuts.shadowsCube, cuts.volumes);
	}

	bool sameTexture(const vk::Texture& bound, const vk::Texture& source) {
		// As an alias of the source records it.
		return bound.image == source.image && bound.descriptor.imageView == source.view && bound.descriptor.sampler == source.sampler.sampler &&
			bound.descriptor.imageLayout == source.imageLayout && bound.viewType == source.viewType;
	}

	// Puts the planned arrays into the material's texture list. True when the descriptor sets
	// must be written again: asked for, or another length or another image somewhere.
	bool bindArrays(vk::Graphic& graphic, ArrayPlan& arrays, SceneSettings& metadata) {
		auto& bound = graphic.material.textures;
		const auto& planned = arrays.arrays.textures;
		bool imagesChanged = bound.size() != planned.size();
		bool same = !imagesChanged;
		for (std::size_t i = 0; i < planned.size() && same; ++i) same = sameTexture(bound[i], *planned[i]);
		if (!same) {
			for (std::size_t i = 0; i < planned.size() && !imagesChanged; ++i) imagesChanged = bound[i].image != planned[i]->image;
			auto& list = arrays.list;
			list.clear();
			for (const vk::Texture* texture : planned) list.emplace_back().aliasTexture(*texture);
			// The material's previous entries are aliases: nothing to release.
			bound.swap(list);
		}
		if (!metadata.texturesDirty && !imagesChanged) return false;
		metadata.texturesDirty = false;
		return true;
	}

	void writeBloom(vk::Graphic& graphic, SceneSettings& metadata) {
		if (!vk::settings::pipelines::bloom || !metadata.bloomDirty || !graphic.material.hasShader("compute", "bloom")) return;
		metadata.bloomDirty = false;
		auto& shader = graphic.material.getShader("compute", "bloom");
		if (!shader.hasUniform(uniformBlock)) return;
		std::uint8_t block[16] = {};
		std::memcpy(block, &metadata.bloomThreshold, 4);
		std::memcpy(block + 4, &metadata.bloomSmoothness, 4);
		std::memcpy(block + 8, &metadata.bloomSize, 4);
		shader.updateBuffer(block, sizeof(block), shader.getUniformBuffer(uniformBlock), vk::settings::defaultStageBuffers);
	}

	// The stage the material attached last for the pipeline, found without making its key text
	// (the frame's hand-over allocates nothing); null when it has none.
	vk::Shader* attachedShader(vk::Material& material, const std::string& type, const std::string& pipeline) {
		for (auto it = material.shaders.rbegin(); it != material.shaders.rend(); ++it)
			if (it->metadata.type == type && it->metadata.pipeline == pipeline) return &*it;
		return nullptr;
	}

	// The slots of an array of `length` that the scene shaders reach.
	std::size_t reach(std::size_t length) { return std::min<std::size_t>(length, vk::rendermode::reachedSlots); }

	template <typename T>
	std::uint32_t countUpTo(T count, std::uint32_t limit) {
		return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), limit));
	}
}

std::size_t ext::scenebehavior::shadowRoom2D(std::size_t textures, std::size_t max2D) {
	if (max2D <= vk::rendermode::reachedSlots) return max2D - std::min(textures, max2D);
	return vk::rendermode::reachedSlots;
}

std::size_t ext::scenebehavior::shadowRoomCube(std::size_t maxCube) { return reach(maxCube) > 0 ? reach(maxCube) - 1 : 0; }

void ext::scenebehavior::planTextureArrays(TextureArrays& out, const pod::Graph::Storage& storage, const pod::SceneTextures& textures,
	const ExtSceneBehavior::Metadata& metadata, std::span<const VkImage> undrawn) {
	const auto drawn = [&](const vk::Texture& map) { return std::find(undrawn.begin(), undrawn.end(), map.image) == undrawn.end(); };
	auto& list = out.textures;
	list.clear();
	Cuts cuts;

	const std::size_t max2D = metadata.maxTextures2D;
	const std::size_t shadows2D = std::min(storage.shadow2Ds.size(), shadowRoom2D(storage.texture2Ds.keys.size(), max2D));
	const std::size_t textureSlots = std::min(max2D, reach(max2D) - shadows2D);
	std::size_t count = 0;
	for (const auto& key : storage.texture2Ds.keys) {
		auto found = storage.texture2Ds.map.find(key);
		if (found == storage.texture2Ds.map.end()) continue;
		if (count < textureSlots) {
			// An image one texel high is a 1-D texture, which no 2-D binding takes: an empty one
			// keeps its place, so that the textures after it keep their indices.
			const auto& texture = found->second;
			list.push_back(texture.viewType == VK_IMAGE_VIEW_TYPE_2D ? static_cast<const vk::Texture*>(&texture) : &vk::Texture2D::empty);
			++count;
		} else {
			++cuts.textures2D;
		}
	}
	out.shadowSlot2D = count;
	for (std::size_t i = 0; i < storage.shadow2Ds.size(); ++i) {
		if (i < shadows2D) {
			const auto& shadow = storage.shadow2Ds[i];
			list.push_back(drawn(shadow) ? static_cast<const vk::Texture*>(&shadow) : &vk::Texture2D::empty);
			++count;
		} else {
			++cuts.shadows2D;
		}
	}
	for (; count < max2D; ++count) list.push_back(&vk::Texture2D::empty);

	// The sky box stays inside the array: shadow cube maps get the places before its own.
	const std::size_t maxCube = metadata.maxTexturesCube;
	const std::size_t shadowsCube = shadowRoomCube(maxCube);
	count = 0;
	for (const auto& shadow : storage.shadowCubes) {
		if (count < shadowsCube) {
			list.push_back(drawn(shadow) ? static_cast<const vk::Texture*>(&shadow) : &vk::TextureCube::empty);
			++count;
		} else {
			++cuts.shadowsCube;
		}
	}
	out.skyboxIndex = count;
	out.skybox = maxCube > 0 && textures.skybox.generated();
	if (count < maxCube) {
		list.push_back(&textures.skybox);
		++count;
	}
	for (; count < maxCube; ++count) list.push_back(&vk::TextureCube::empty);

	const std::size_t max3D = metadata.maxTextures3D;
	count = 0;
	const auto add3D = [&](const vk::Texture& texture) {
		if (count < max3D) {
			list.push_back(&texture);
			++count;
		} else {
			++cuts.volumes;
		}
	};
	add3D(textures.noise);
	if (vk::settings::pipelines::vxgi)
		textures.voxels.forEach([&](const auto& cascades) {
			for (const auto& texture : cascades) add3D(texture);
		});
	for (; count < max3D; ++count) list.push_back(&vk::Texture3D::empty);

	reportCuts(cuts, metadata);
}

bool ext::scenebehavior::cachedBlock(std::string_view key, const ExtSceneBehavior::Metadata& settings, BlockValues& values, bool rewritten,
	SceneBlock& block) {
	auto& cache = viewCache();
	// Entries are never removed, so the one this thread used last stays where it is.
	thread_local std::string lastKey;
	thread_local SceneBlock* lastEntry = nullptr;
	std::lock_guard guard(cache.mutex);
	if (!lastEntry || lastKey != key) {
		auto found = cache.entries.find(key);
		if (found == cache.entries.end()) found = cache.entries.emplace(std::string(key), SceneBlock{}).first;
		lastKey = key;
		lastEntry = &found->second;
	}
	auto& cached = *lastEntry;
	values.previous = &cached;
	fillSceneBlock(block, settings, values);
	if (!rewritten && !viewMoved(block, cached)) return false;
	cached = block;
	return true;
}

void ext::ExtSceneBehavior::bindBuffers(zy::Entity& scene, vk::Graphic& graphic, const std::string& shaderType, const std::string& pipeline,
	std::span<const VkImage> undrawn) {
	if (!graphic.initialized) return;
	// The scene's records, looked up again only for another scene (uids are never reused) or
	// another storage choice: the components live as long as their scene.
	thread_local struct {
		const zy::Entity* scene = nullptr;
		std::uint64_t uid = 0;
		bool global = false;
		SceneSettings* settings = nullptr;
		pod::SceneTextures* textures = nullptr;
		pod::Graph::Storage* storage = nullptr;
	} records;
	if (records.scene != &scene || records.uid != scene.getUid() || records.global != zy::graph::globalStorage || !scene.getUid()) {
		records = {&scene, scene.getUid(), zy::graph::globalStorage, &scene.getComponent<SceneSettings>(), &scene.getComponent<pod::SceneTextures>(),
			&zy::graph::storageOf(scene)};
	}
	auto& metadata = *records.settings;
	auto& storage = *records.storage;
	// A loader is putting records into the storage: the next frame binds them.
	std::unique_lock storageLock(zy::graph::storageMutex(), std::try_to_lock);
	if (!storageLock) return;

	writeBloom(graphic, metadata);

	auto& arrays = plan;
	sb::planTextureArrays(arrays.arrays, storage, *records.textures, metadata, undrawn);
	const bool rewritten = bindArrays(graphic, arrays, metadata);
	if (rewritten) graphic.updatePipelines();

	vk::Shader* found = attachedShader(graphic.material, shaderType, pipeline);
	if (!found || !found->hasUniform(uniformBlock)) return;
	auto& shader = *found;

	zy::Camera& camera = zy::scene::getCamera(zy::scene::getController(scene));
	sb::BlockValues values;
	for (std::uint8_t e = 0; e < 2; ++e) values.eyes[e] = {camera.getView(e), camera.getProjection(e), camera.getEye(e)};
	values.lights = countUpTo(storage.lights.size(), metadata.maxLights);
	values.materials = countUpTo(storage.materials.keys.size(), metadata.maxTextures2D);
	values.textures = countUpTo(storage.textures.keys.size(), metadata.maxTextures2D);
	values.shadowSlot2D = static_cast<std::uint32_t>(arrays.arrays.shadowSlot2D);
	values.skyboxIndex = static_cast<std::uint32_t>(arrays.arrays.skyboxIndex);
	values.skybox = arrays.arrays.skybox;
	values.msaa = vk::settings::msaa;
	values.time = static_cast<float>(zy::time::current.load());
	if (scene.hasComponent<ext::VoxelizerSceneBehavior::Metadata>()) {
		const auto& voxels = scene.getComponent<ext::VoxelizerSceneBehavior::Metadata>();
		// A refused grid leaves the defaults: no volume, no indirect light.
		if (voxels.enabled)
			values.voxel = {voxels.matrix, voxels.cascadePower, voxels.granularity, std::max({voxels.size.x, voxels.size.y, voxels.size.z}),
				voxels.voxelizeScale, voxels.occlusionFalloff, voxels.traceStartOffsetFactor, voxels.shadows};
	}

	if (scene.hasComponent<ext::RayTraceSceneBehavior::Metadata>()) {
		const auto& rays = scene.getComponent<ext::RayTraceSceneBehavior::Metadata>();
		values.ray = {rays.defaultRayBounds, rays.alphaTestOffset, rays.samples, rays.paths, rays.frameAccumulationMinimum};
	}

	// The cache key, made again only when this thread binds another graphic, stage or pipeline.
	thread_local struct {
		const vk::Graphic* graphic = nullptr;
		std::string type, pipeline, key;
	} named;
	if (named.graphic != &graphic || named.type != shaderType || named.pipeline != pipeline) {
		named.graphic = &graphic;
		named.type = shaderType;
		named.pipeline = pipeline;
		named.key = fmt::format("{}:{}:{}", shaderType, pipeline, reinterpret_cast<std::uintptr_t>(&graphic));
	}
	sb::SceneBlock block;
	if (sb::cachedBlock(named.key, metadata, values, rewritten, block)) {
		metadata.frameAccumulateReset = true;
		vk::states::frameAccumulateReset = true;
	}
	shader.updateBuffer(block.data(), block.size(), shader.getUniformBuffer(uniformBlock), vk::settings::defaultStageBuffers);
}

void ext::ExtSceneBehavior::bindBuffers(zy::Entity& scene, const std::string& renderMode, const std::string& shaderType, const std::string& pipeline) {
	thread_local vk::registry::ModeMemo memo;
	vk::RenderMode* mode = vk::getRenderMode(renderMode, memo);
	if (!mode) return;
	bindBuffers(scene, mode->getBlitter(), shaderType, pipeline);
}
