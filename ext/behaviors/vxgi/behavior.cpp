// The voxelizer on the GPU: the scene's voxel images, the "VXGI:<uid>" mode that voxelizes the
// scene graph and lights the grid, and the per-frame volume placement and buffer hand-over.
#include "behavior.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <ext/behaviors/scene/behavior.h>
#include <ext/main/main.h>
#include <zy/ext/json/encoding.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/graph/scene_textures.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/time/frame_clock.h>

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::VoxelizerSceneBehavior>(); });

	namespace vk = ext::vulkan;
	using Metadata = ext::VoxelizerSceneBehavior::Metadata;

	const std::string voxelComputeShader = "/shaders/display/vxgi/comp.spv";
	// Without a device the grid is only planned; the size every device supports.
	constexpr std::uint32_t guaranteedImageDimension3D = 256;

	// One list's images, one per cascade, as the table of lists gives them.
	void makeImages(zy::stl::vector<vk::Texture3D>& list, std::uint64_t cascades, const Metadata& metadata, VkFormat format, bool nearest) {
		const auto& s = metadata.size;
		for (std::uint64_t c = 0; c < cascades; ++c) {
			auto& texture = list.emplace_back();
			if (nearest) texture.sampler.descriptor.minFilter = texture.sampler.descriptor.magFilter = VK_FILTER_NEAREST;
			if (!vk::device.logicalDevice) {
				texture.initialize(vk::device, s.x, s.y, s.z);
				texture.format = format;
				continue;
			}
			texture.fromBuffers(nullptr, 0, format, s.x, s.y, s.z, 1, vk::device, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
				VK_IMAGE_LAYOUT_GENERAL);
		}
	}

	void makeVoxelImages(pod::SceneTextures::Voxels& voxels, const Metadata& metadata) {
		const std::uint64_t c = metadata.cascades;
		makeImages(voxels.drawId, c, metadata, VK_FORMAT_R32_UINT, true);
		makeImages(voxels.instanceId, c, metadata, VK_FORMAT_R32_UINT, true);
		for (auto* list : {&voxels.normalX, &voxels.normalY, &voxels.radianceR, &voxels.radianceG, &voxels.radianceB, &voxels.radianceA, &voxels.count})
			makeImages(*list, c, metadata, VK_FORMAT_R32_UINT, false);
		makeImages(voxels.output, c, metadata, VK_FORMAT_R8G8B8A8_UNORM, metadata.filtering == "NEAREST");
	}

	// Bytes of the largest device-local heap; no bound when the device names none.
	std::uint64_t largestDeviceHeap() {
		std::uint64_t largest = 0;
		const auto& memory = vk::device.memoryProperties;
		for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i)
			if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) largest = std::max<std::uint64_t>(largest, memory.memoryHeaps[i].size);
		return largest ? largest : std::numeric_limits<std::uint64_t>::max();
	}

	// What keeps voxel GI from this scene on this device; empty when nothing does.
	std::string refusal(const Metadata& metadata) {
		const bool device = vk::device.logicalDevice != VK_NULL_HANDLE;
		if (auto grid = ext::vxgi::gridRefusal(metadata, device ? vk::device.properties.limits.maxImageDimension3D : guaranteedImageDimension3D);
			!grid.empty())
			return grid;
		if (!device) return {};
		if (!vk::device.enabledFeatures.fragmentStoresAndAtomics || !vk::device.enabledFeatures.geometryShader)
			return "the device was made without the features geometryShader and fragmentStoresAndAtomics, which voxelizing needs";
		const auto arrays = vk::rendermode::sceneArrays();
		const auto& limits = vk::device.properties.limits;
		if (auto fit = ext::vxgi::fitRefusal(metadata.cascades, arrays.textures, arrays.cubemaps, arrays.volumes,
				{limits.maxPerStageDescriptorStorageImages, limits.maxPerStageDescriptorSamplers});
			!fit.empty())
			return fit;
		return ext::vxgi::memoryRefusal(metadata, largestDeviceHeap());
	}

	void barrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags from, VkAccessFlags fromAccess, VkPipelineStageFlags to, VkAccessFlags toAccess) {
		VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, fromAccess, toAccess};
		vkCmdPipelineBarrier(commandBuffer, from, to, 0, 1, &memory, 0, nullptr, 0, nullptr);
	}

	constexpr VkPipelineStageFlags shaderStages = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
	constexpr VkAccessFlags shaderAccess = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;

	void bindCallbacks(zy::Entity& scene, vk::RenderTargetRenderMode& mode) {
		zy::Entity* self = &scene;
		vk::RenderTargetRenderMode* owner = &mode;
		mode.bindCallback(vk::RenderMode::CALLBACK_BEGIN, [self](VkCommandBuffer commandBuffer, std::size_t) {
			auto& voxels = self->getComponent<pod::SceneTextures>().voxels;
			barrier(commandBuffer, shaderStages, shaderAccess, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
			const VkClearColorValue zero{};
			const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
			voxels.forEach([&](auto& list) {
				for (auto& texture : list)
					if (texture.image) vkCmdClearColorImage(commandBuffer, texture.image, texture.imageLayout, &zero, 1, &range);
			});
			barrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, shaderStages, shaderAccess);
		});
		mode.bindCallback(vk::RenderMode::CALLBACK_END, [self, owner](VkCommandBuffer commandBuffer, std::size_t) {
			auto& voxels = self->getComponent<pod::SceneTextures>().voxels;
			auto& blitter = owner->getBlitter();
			// The voxelizing pass's stores, and the shadow maps earlier submissions drew, before the
			// dispatch reads them.
			barrier(commandBuffer, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
				VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, shaderAccess);
			if (blitter.initialized && blitter.hasPipeline(blitter.descriptor)) blitter.record(commandBuffer, blitter.descriptor);
			barrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
				VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
			for (auto& texture : voxels.output) {
				if (!texture.image) continue;
				const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, texture.mips, 0, 1};
				vk::Texture::setImageLayout(commandBuffer, texture.image, texture.imageLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, all);
				texture.generateMipmaps(commandBuffer);
				vk::Texture::setImageLayout(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture.imageLayout, all);
			}
			barrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, shaderStages, shaderAccess);
		});
	}

	// What the behavior owns besides the images and the mode: the empty buffer that stands in for
	// a storage buffer not made yet, and the pass's own light records.
	struct Resources {
		vk::Buffer emptyStorage;
		// The scene's light records as this pass may read them: the mode runs before the lights'
		// shadow modes in a frame, so a map never drawn before this frame has no contents (nor
		// its layout) yet. Its light shines unshadowed on the voxels until it is drawn.
		vk::Buffer lights;
		zy::stl::vector<pod::Light> records;
		// Images of the offscreen targets not drawn yet; their shadow maps are bound as empty.
		zy::stl::vector<VkImage> undrawn;
		// Graphics whose voxel pipeline the mode's recording had.
		std::size_t voxelizing = 0;
	};

	// The voxel blocks of the scene's voxelizing graphics as the last walk over its graph found
	// them. They hold while the graph is the same and no GPU record was made, moved or released
	// since (the descriptor sources' epoch): a frame that changes nothing writes them without
	// looking each graphic's shader up again.
	struct VoxelizingBlocks {
		std::uint64_t graphVersion = 0;
		// 0: never walked (the epoch starts at 1).
		std::uint64_t epoch = 0;
		zy::stl::vector<const vk::Buffer*> blocks;
	};

	// A graphic's voxel pipeline is built after the mode first recorded it: recorded again once
	// the number of graphics that can voxelize changes.
	void recordNewPipelines(zy::Entity& scene, vk::RenderTargetRenderMode& mode) {
		std::size_t ready = 0;
		for (zy::Entity* entity : zy::scene::getGraph(scene)) {
			if (!entity || !entity->hasComponent<vk::Graphic>()) continue;
			const auto& graphic = entity->getComponent<vk::Graphic>();
			if (graphic.initialized && graphic.material.hasShader("fragment", vk::settings::pipelines::names::vxgi) &&
				graphic.hasPipeline(mode.bindGraphicDescriptor(graphic.descriptor, 0)))
				++ready;
		}
		auto& resources = scene.getComponent<Resources>();
		if (ready == resources.voxelizing) return;
		resources.voxelizing = ready;
		mode.rebuild = true;
	}

	// The compute pass reads the storage's records through its graphic's buffer list, which the
	// mode binds after the shader's own: the first six entries, an empty buffer standing in for one
	// not made yet. True when they changed.
	bool bindStorage(zy::Entity& scene, vk::Graphic& blitter, const pod::Graph::Storage& storage) {
		auto& resources = scene.getComponent<Resources>();
		auto& empty = resources.emptyStorage;
		if (!empty.buffer) {
			if (!vk::device.logicalDevice) return false;
			empty.initialize(vk::device, 0);
			empty.initialize(nullptr, 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
		}
		const auto& b = storage.buffers;
		const std::array<const vk::Buffer*, 6> wanted{&b.drawCommands, &b.instances, &b.instanceAddresses, &b.materials, &b.textures, &resources.lights};
		auto& list = blitter.buffers;
		bool same = list.size() >= wanted.size();
		for (std::size_t i = 0; i < wanted.size() && same; ++i) {
			const vk::Buffer& source = wanted[i]->buffer ? *wanted[i] : empty;
			same = list[i].aliased && list[i].buffer == source.buffer && list[i].descriptor.range == source.descriptor.range;
		}
		if (same) return false;
		std::erase_if(list, [](const vk::Buffer& buffer) { return buffer.aliased; });
		std::size_t at = 0;
		for (const vk::Buffer* buffer : wanted) list.insert(list.begin() + static_cast<std::ptrdiff_t>(at++), (buffer->buffer ? *buffer : empty).alias());
		return true;
	}

	// The images of every offscreen target of the scene's graph that has not drawn yet.
	void findUndrawn(zy::Entity& scene, zy::stl::vector<VkImage>& undrawn) {
		undrawn.clear();
		for (zy::Entity* entity : zy::scene::getGraph(scene)) {
			if (!entity || entity == &scene || !entity->hasComponent<vk::RenderTargetRenderMode>()) continue;
			auto& mode = entity->getComponent<vk::RenderTargetRenderMode>();
			if (mode.executed) continue;
			for (const auto& attachment : mode.getRenderTarget().attachments)
				if (attachment.image) undrawn.push_back(attachment.image);
		}
	}

	bool drawn(const zy::stl::vector<VkImage>& undrawn, const vk::Texture& map) { return std::find(undrawn.begin(), undrawn.end(), map.image) == undrawn.end(); }

	// The scene's light records, each naming its shadow map only while every image of that map
	// was drawn before. True when the buffer was made again.
	bool copyLights(Resources& resources, const pod::Graph::Storage& storage) {
		auto& records = resources.records;
		records.assign(storage.lights.begin(), storage.lights.end());
		const auto& undrawn = resources.undrawn;
		if (!undrawn.empty())
			for (auto& light : records) {
				if (light.mapIndex < 0) continue;
				const auto first = static_cast<std::size_t>(light.mapIndex);
				bool ready = true;
				if (light.mapType == 1) {
					ready = first < storage.shadowCubes.size() && drawn(undrawn, storage.shadowCubes[first]);
				} else {
					const std::size_t count = light.mapType == 2 ? 6 : 1;
					for (std::size_t i = first; i < first + count && ready; ++i)
						ready = i < storage.shadow2Ds.size() && drawn(undrawn, storage.shadow2Ds[i]);
				}
				if (!ready) light.mapIndex = -1;
			}
		auto& buffer = resources.lights;
		if (!buffer.buffer) {
			if (!vk::device.logicalDevice) return false;
			buffer.initialize(vk::device, 0);
			// As large as the storage's light buffer it mirrors: sized by the first frame's records,
			// it was made again (with a WARNING) as soon as a second light appeared.
			const VkDeviceSize bytes = std::max<VkDeviceSize>(storage.buffers.lights.size, std::max<std::size_t>(records.size(), 1) * sizeof(pod::Light));
			buffer.initialize(nullptr, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
		}
		return buffer.update(records.data(), records.size() * sizeof(pod::Light), vk::settings::defaultStageBuffers);
	}

	void setUpMode(zy::Entity& scene, Metadata& metadata) {
		auto& mode = scene.getComponent<vk::RenderTargetRenderMode>();
		const auto& textures = scene.getComponent<pod::SceneTextures>();
		mode.metadata.name = metadata.renderModeName;
		mode.metadata.type = vk::settings::pipelines::names::vxgi;
		mode.metadata.pipeline = vk::settings::pipelines::names::vxgi;
		mode.metadata.pipelines.clear();
		if (vk::settings::pipelines::culling) mode.metadata.pipelines.push_back(vk::settings::pipelines::names::culling);
		mode.metadata.pipelines.push_back(vk::settings::pipelines::names::vxgi);
		mode.samples = 1;
		// One pass fills every cascade: the geometry stage draws each triangle into every cascade it reaches.
		mode.subpasses = 1;
		mode.views = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(metadata.cascades, 1, 255));
		mode.width = metadata.size.x;
		mode.height = metadata.size.y;
		if (!mode.metadata.json.is_object()) mode.metadata.json = ext::json::Value::object();
		mode.metadata.json["shaders"]["compute"] = voxelComputeShader;

		auto& blitter = mode.getBlitter();
		blitter.descriptor.renderMode = metadata.renderModeName;
		blitter.descriptor.subpass = ~std::uint32_t{0};
		blitter.descriptor.bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
		blitter.descriptor.width = metadata.size.x;
		blitter.descriptor.height = metadata.size.y;
		blitter.descriptor.views = metadata.size.z;
		blitter.process = true;

		// In the scene arrays' order, as the scene's buffer hand-over binds them every frame.
		const auto arrays = vk::rendermode::sceneArrays();
		auto& images = blitter.material.textures;
		for (std::uint32_t i = 0; i < arrays.textures; ++i) images.emplace_back().aliasTexture(vk::Texture2D::empty);
		for (std::uint32_t i = 0; i < arrays.cubemaps; ++i) images.emplace_back().aliasTexture(vk::TextureCube::empty);
		images.emplace_back().aliasTexture(textures.noise.generated() ? static_cast<const vk::Texture&>(textures.noise) : vk::Texture3D::empty);
		textures.voxels.forEach([&](const auto& list) {
			for (const auto& texture : list) images.emplace_back().aliasTexture(texture);
		});

		bindStorage(scene, blitter, zy::graph::storageOf(scene));
		bindCallbacks(scene, mode);
		if (vk::settings::experimental::registerRenderMode) vk::addRenderMode(&mode, metadata.renderModeName);
	}

	// "a string", "an array": a JSON kind in a log line.
	std::string aKindOf(const std::string& kind) { return (kind.starts_with('a') || kind.starts_with('o') ? "an " : "a ") + kind; }

	void bindLightingPass(zy::Entity& scene) {
		if (!vk::settings::pipelines::deferred) return;
		vk::RenderMode* mode = scene.hasComponent<vk::DeferredRenderMode>() ? &scene.getComponent<vk::DeferredRenderMode>() : vk::getRenderMode("", true);
		if (!mode) return;
		const bool compute = mode->getBlitter().material.hasShader("compute", vk::settings::pipelines::names::deferred);
		ext::ExtSceneBehavior::bindBuffers(scene, mode->getBlitter(), compute ? "compute" : "fragment", vk::settings::pipelines::names::deferred);
	}
}

void ext::vxgi::updateVolume(zy::Entity& scene, Metadata& metadata) {
	auto& camera = zy::scene::getCamera(zy::scene::getController(scene));
	const auto& transform = camera.getTransform();
	const auto position = transform.reference ? zy::transform::flatten(transform).position : transform.position;
	metadata.matrix = ext::vxgi::volumeMatrix(position, metadata.extents.min, metadata.extents.max);
	ext::vxgi::VoxelBlock block;
	ext::vxgi::fillVoxelBlock(block, metadata);
	auto& found = scene.getComponent<VoxelizingBlocks>();
	// Read before the walk and the writes: whatever changes from here on is seen next time.
	const std::uint64_t graphVersion = zy::scene::graphVersion(scene);
	const std::uint64_t epoch = vk::descriptorSources::current();
	if (found.epoch != epoch || found.graphVersion != graphVersion) {
		found.blocks.clear();
		const auto& pipeline = vk::settings::pipelines::names::vxgi;
		for (zy::Entity* entity : zy::scene::getGraph(scene)) {
			if (!entity || !entity->hasComponent<vk::Graphic>()) continue;
			auto& graphic = entity->getComponent<vk::Graphic>();
			if (!graphic.material.hasShader("geometry", pipeline)) continue;
			auto& shader = graphic.material.getShader("geometry", pipeline);
			if (shader.hasUniform("UBO")) found.blocks.push_back(&shader.getUniformBuffer("UBO"));
		}
		found.graphVersion = graphVersion;
		found.epoch = epoch;
	}
	for (const vk::Buffer* buffer : found.blocks) buffer->update(block.data(), block.size(), vk::settings::defaultStageBuffers);
}

void ext::VoxelizerSceneBehavior::initialize(zy::Entity& scene) {
	auto& metadata = scene.getComponent<Metadata>();
	auto& document = scene.getComponent<zy::Serializer>();
	zy::behaviorHooks::bindSerialization<Metadata>(scene);
	bool askedCascades = false, sized = false, powerGiven = false;
	// The kinds of what the scene gave in place of its settings or of a cascade count.
	std::string notSettings, notCascades, givenCascades;
	{
		const auto documentLock = zy::document::lock(scene);
		const ext::json::Value& own = document;
		const ext::json::Value& asked = own.is_object() ? own["vxgi"] : ext::json::detail::null();
		if (!asked.is_null() && !asked.is_object()) notSettings = asked.type_name();
		const ext::json::Value& cascades = asked.is_object() ? asked["cascades"] : ext::json::detail::null();
		if (!cascades.is_null() && !cascades.is_number()) notCascades = cascades.type_name();
		askedCascades = cascades.is_number();
		if (askedCascades) givenCascades = ext::json::printable(cascades);
		metadata.deserialize(scene, document);
		const ext::json::Value& merged = document;
		sized = merged.is_object() && merged["vxgi"].is_object() && !merged["vxgi"]["size"].is_null();
		powerGiven = sized && merged["vxgi"]["cascadePower"].is_number();
	}
	metadata.renderModeName = fmt::format("VXGI:{}", scene.getUid());
	if (!notSettings.empty()) {
		ZY_LOG_ERROR("Voxel global illumination is off for scene {}: its \"vxgi\" is {}, not an object of settings", scene.getName(), aKindOf(notSettings));
		metadata.enabled = false;
		return;
	}
	// Neither the scene nor the configuration asks for a grid: nothing to refuse, nothing said.
	if (!sized) {
		metadata.enabled = false;
		return;
	}
	// The shaders are sized for the configured count; a scene cannot change it.
	const std::uint64_t configured = vk::rendermode::sceneArrays().cascades;
	if (!notCascades.empty())
		ZY_LOG_WARNING("Scene {} gives its voxel cascades as {}, not a number; the shaders are built for {} (engine.scenes.vxgi.cascades), which it gets",
			scene.getName(), aKindOf(notCascades), configured);
	else if (askedCascades && metadata.cascades != configured)
		ZY_LOG_WARNING("Scene {} asks for {} voxel cascades; the shaders are built for {} (engine.scenes.vxgi.cascades), which it gets", scene.getName(),
			givenCascades, configured);
	metadata.cascades = configured;
	// Cascades that do not widen would stack on one another (the record's 0 means none was given).
	if (metadata.cascades > 1 && !(metadata.cascadePower > 1 && std::isfinite(metadata.cascadePower))) {
		if (powerGiven)
			ZY_LOG_WARNING("Scene {} grows its {} voxel cascades {} times each, which does not widen them; each covers {} times the last (\"vxgi\".\"cascadePower\")",
				scene.getName(), metadata.cascades, metadata.cascadePower, ext::vxgi::defaultCascadePower);
		metadata.cascadePower = ext::vxgi::defaultCascadePower;
	}
	if (const auto reason = refusal(metadata); !reason.empty()) {
		ZY_LOG_ERROR("Voxel global illumination is off for scene {}: {}", scene.getName(), reason);
		metadata.enabled = false;
		return;
	}
	makeVoxelImages(scene.getComponent<pod::SceneTextures>().voxels, metadata);
	setUpMode(scene, metadata);
}

void ext::VoxelizerSceneBehavior::tick(zy::Entity& scene) {
	auto& metadata = scene.getComponent<Metadata>();
	if (metadata.enabled && scene.hasComponent<vk::RenderTargetRenderMode>()) {
		auto& mode = scene.getComponent<vk::RenderTargetRenderMode>();
		// The mode's own set-up points it at itself; it draws the scene's graphics instead.
		if (!mode.getTarget().empty()) {
			mode.setTarget("");
			mode.rebuild = true;
		}
		recordNewPipelines(scene, mode);
		auto& blitter = mode.getBlitter();
		auto& storage = zy::graph::storageOf(scene);
		auto& resources = scene.getComponent<Resources>();
		findUndrawn(scene, resources.undrawn);
		{
			// A loader is adding records: the last frame's copy holds.
			std::unique_lock storageLock(zy::graph::storageMutex(), std::try_to_lock);
			if (storageLock) copyLights(resources, storage);
		}
		if (bindStorage(scene, blitter, storage) && blitter.initialized) blitter.updatePipelines();
		if (mode.executed && ext::vxgi::volumeUpdateDue(metadata, mode.limiter.execute, static_cast<float>(zy::time::delta.load())))
			ext::vxgi::updateVolume(scene, metadata);
		ext::ExtSceneBehavior::bindBuffers(scene, mode.getBlitter(), "compute", "", resources.undrawn);
	}
	bindLightingPass(scene);
}

void ext::VoxelizerSceneBehavior::destroy(zy::Entity& scene) {
	if (!scene.hasComponent<Resources>()) return;
	auto& resources = scene.getComponent<Resources>();
	resources.emptyStorage.destroy();
	resources.lights.destroy();
}
