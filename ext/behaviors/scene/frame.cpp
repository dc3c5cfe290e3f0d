// The scene behavior's frame: accumulation, the long-frame warning, the scene dump, screenshots,
// the listener, the cursor, the time slot, the lights and the lighting pass's buffers.
#include "frame.h"

#include <algorithm>
#include <mutex>

#include <fmt/chrono.h>

#include <ext/behaviors/light/behavior.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/payloads.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/inputs.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/time/frame_clock.h>

#include "buffers.h"
#include "lights.h"

namespace {
	namespace vk = ext::vulkan;
	namespace sb = ext::scenebehavior;
	using SceneSettings = ext::ExtSceneBehavior::Metadata;

	// What the gathering reads and makes, kept between frames so that it keeps its room.
	struct LightScratch {
		zy::stl::vector<sb::LightSource> sources;
		zy::stl::vector<zy::Entity*> entities;
		sb::Gathered gathered;
	};
	LightScratch& lightScratch() {
		static LightScratch scratch;
		return scratch;
	}

	struct ScreenshotRequest {
		std::mutex mutex;
		std::string path;
		bool pending = false;
	};
	ScreenshotRequest& screenshotRequest() {
		static ScreenshotRequest request;
		return request;
	}

	void takeScreenshot(vk::RenderMode& mode, std::size_t image) {
		std::string path;
		{
			auto& request = screenshotRequest();
			std::lock_guard guard(request.mutex);
			if (!request.pending) return;
			request.pending = false;
			path = request.path;
		}
		// A folder that cannot be made (or takes nothing) has said why, once; each picture it
		// loses says no more than a saved one would.
		if (!zy::io::makeFolders(path)) {
			ZY_LOG_DEBUG("Screenshot not saved to {}", path);
			return;
		}
		const zy::Image picture = mode.screenshot(image, 0);
		if (picture.getPixels().empty()) {
			ZY_LOG_ERROR("Screenshot not saved to {}: the frame could not be read", path);
			return;
		}
		// The write's own failure has said why.
		if (!picture.save(path, false)) return;
		ZY_LOG_DEBUG("Screenshot saved to {}", path);
	}

	// Every entity with its depth, the scene at depth 1, parents before children. The controller
	// (and whatever follows its transform) may be moving on a worker: its lock is held throughout.
	void dumpScenes(zy::Entity& current) {
		const auto documentLock = zy::document::lock(zy::scene::getController(current));
		for (zy::Entity* scene : zy::scene::scenes) {
			if (!scene) continue;
			zy::iostream << fmt::format("Scene: {}\n", fmt::ptr(scene));
			scene->process(
				[](zy::Entity* entity, int depth) {
					std::string place;
					if (entity->hasComponent<pod::Transform<float>>()) {
						const auto flat = zy::transform::flatten(entity->getComponent<pod::Transform<float>>());
						place = zy::vector::toString(flat.position) + " " + zy::vector::toString(flat.orientation);
					}
					// Names come from documents: written out as the log writes them, so that none
					// drives the terminal or starts a line of its own.
					zy::iostream << fmt::format("{} {} {}\n", zy::console::treeIndent(static_cast<std::size_t>(std::max(depth - 1, 0))),
						zy::io::escapeText(zy::string::toString(*entity)), place);
				},
				1);
		}
	}

	void warnOfLag(zy::Entity& scene) {
		auto& state = sb::frameState();
		if (!state.lagged && zy::time::current.load() - zy::time::previous.load() <= 5.0) return;
		state.lagged = true;
		zy::Entity& controller = zy::scene::getController(scene);
		// Owed until someone other than the scene itself can hear it.
		if (controller.getUid() == scene.getUid()) return;
		state.lagged = false;
		ext::json::Value payload = ext::json::Value::object();
		payload["filename"] = "/ui/pl_drown1.ogg";
		payload["volume"] = "sfx";
		payload["spatial"] = true;
		controller.queueHook("sound:Emit.%UID%", payload, 0.0f);
	}

	void placeListener(zy::Entity& scene) {
		if (!ext::al::initialized()) return;
		ext::al::listener(sb::listenerPlace(zy::scene::getController(scene)));
	}

	void keepCursor(zy::Entity& scene) {
		const bool menu = zy::Entity::globalFindByName("Gui: Menu") != nullptr;
		if (!menu) scene.callHook("window:Mouse.Lock");
		pod::payloads::windowMouseCursorVisibility visibility;
		visibility.visible = menu;
		scene.callHook("window:Mouse.CursorVisibility", visibility);
	}

	vk::RenderMode* mainMode(zy::Entity& scene) {
		if (scene.hasComponent<vk::DeferredRenderMode>()) return &scene.getComponent<vk::DeferredRenderMode>();
		return vk::getRenderMode("", true);
	}

	// Without a voxelizer on the scene its behavior binds the lighting pass; else the scene does.
	bool voxelizerBound(const zy::Entity& scene) {
		for (const auto& behavior : scene.getBehaviors())
			if (behavior.type == "ext::VoxelizerSceneBehavior::Metadata") return true;
		return false;
	}

	void bindMainLightingPass(zy::Entity& scene) {
		if (!vk::settings::pipelines::deferred || (vk::settings::pipelines::vxgi && voxelizerBound(scene))) return;
		vk::RenderMode* mode = mainMode(scene);
		if (!mode) return;
		const bool compute = mode->getBlitter().material.hasShader("compute", "deferred");
		ext::ExtSceneBehavior::bindBuffers(scene, "", compute ? "compute" : "fragment", "deferred");
	}

	void writeDisplayValues(zy::Entity& scene, const SceneSettings& metadata) {
		vk::RenderMode* mode = mainMode(scene);
		if (!mode) return;
		auto& material = mode->getBlitter().material;
		if (!material.hasShader("fragment", "")) return;
		auto& shader = material.getShader("fragment", "");
		if (!shader.hasUniform("UBO")) return;
		struct {
			float time;
			float gamma;
			float exposure;
			std::uint32_t reserved;
		} values{static_cast<float>(zy::time::current.load()), metadata.gamma, metadata.exposure, 0};
		static_assert(sizeof(values) == 16);
		shader.updateBuffer(&values, sizeof(values), shader.getUniformBuffer("UBO"), vk::settings::defaultStageBuffers);
	}

	// A texture standing for one layer of an attachment (a 2-D map) or all six (a cube map).
	template <typename T>
	T attachmentAlias(const vk::RenderTarget::Attachment& attachment, std::int32_t layer) {
		T texture;
		texture.aliased = true;
		texture.image = attachment.image;
		texture.format = attachment.descriptor.format;
		texture.imageLayout = vk::Texture::remapRenderpassLayout(attachment.descriptor.layout);
		const std::size_t mips = attachment.descriptor.mips ? attachment.descriptor.mips : 1;
		if (layer >= 0 && static_cast<std::size_t>(layer) * mips < attachment.views.size()) texture.view = attachment.views[static_cast<std::size_t>(layer) * mips];
		else texture.view = attachment.view;
		auto& sampler = texture.sampler.descriptor;
		sampler.minFilter = sampler.magFilter = VK_FILTER_LINEAR;
		// Depth formats are not linearly filterable everywhere: the device says.
		bool filterable = true;
		if (vk::device.physicalDevice) {
			VkFormatProperties properties{};
			vkGetPhysicalDeviceFormatProperties(vk::device.physicalDevice, texture.format, &properties);
			filterable = properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
		}
		vk::texture::enforceFilterFromFormat(sampler, texture.format, filterable);
		if (vk::device.logicalDevice) texture.sampler = vk::Sampler::retrieve(sampler);
		texture.descriptor = {texture.sampler.sampler, texture.view, texture.imageLayout};
		return texture;
	}
}

void ext::scenebehavior::accumulate(SceneSettings& metadata) {
	metadata.frameAccumulate += 1;
	if (metadata.frameAccumulateReset || (metadata.frameAccumulateLimit != 0 && metadata.frameAccumulateLimit < metadata.frameAccumulate)) {
		metadata.frameAccumulate = 0;
		metadata.frameAccumulateReset = false;
	}
}

std::string ext::scenebehavior::screenshotsFolder(const std::string& root) { return zy::io::join(root, "screenshots/"); }

std::string ext::scenebehavior::screenshotPath(const std::string& root, std::time_t when) {
	std::tm local{};
	localtime_r(&when, &local);
	return fmt::format("{}{:%Y-%m-%d_%H-%M-%S}.png", screenshotsFolder(root), local);
}

bool ext::scenebehavior::KeyGate::pass(bool held) {
	const bool wasFirst = first;
	first = false;
	if (!held) return false;
	if (!wasFirst && timer.elapsed().seconds() < 1.0) return false;
	timer.start();
	return true;
}

ext::scenebehavior::FrameState& ext::scenebehavior::frameState() {
	static FrameState state;
	return state;
}

void ext::scenebehavior::requestScreenshot(const std::string& path) {
	{
		auto& request = screenshotRequest();
		std::lock_guard guard(request.mutex);
		request.path = path;
		request.pending = true;
	}
	vk::RenderMode* mode = vk::getRenderMode("Swapchain", true);
	if (!mode || mode->hasCallback(vk::RenderMode::EXECUTE_PRESENT)) return;
	mode->bindCallback(vk::RenderMode::EXECUTE_PRESENT, [](VkCommandBuffer, std::size_t image) {
		if (vk::RenderMode* presenting = vk::getRenderMode("Swapchain", true)) takeScreenshot(*presenting, image);
	});
}

void ext::scenebehavior::gatherSceneLights(zy::Entity& scene, SceneSettings& metadata) {
	auto& storage = zy::graph::storageOf(scene);
	// A loader is adding textures to the storage: this frame keeps the last frame's lights.
	std::unique_lock storageLock(zy::graph::storageMutex(), std::try_to_lock);
	if (!storageLock) return;
	auto& scratch = lightScratch();
	zy::Entity& controller = zy::scene::getController(scene);
	// Where the controller stood as the frame began: one without a body moves on a worker meanwhile.
	const auto viewer = zy::scene::getTransform(controller).position;

	const auto& graph = zy::scene::getGraph(scene);
	scratch.entities.clear();
	scratch.sources.clear();
	scratch.entities.reserve(graph.size() / 2);
	scratch.sources.reserve(graph.size() / 2);
	for (zy::Entity* entity : graph) {
		if (!entity || entity == &scene || entity == &controller || !entity->hasComponent<ext::LightBehavior::Metadata>()) continue;
		if (entity->getComponent<ext::LightBehavior::Metadata>().leftOut) continue;
		// Its own update first: the turn, its marks and its face views are this frame's.
		ext::LightBehavior::update(*entity);
		const auto& light = entity->getComponent<ext::LightBehavior::Metadata>();
		LightSource source;
		source.position = zy::transform::flatten(entity->getComponent<pod::Transform<float>>()).position;
		source.color = light.color;
		source.power = light.power;
		source.bias = light.bias;
		source.type = light.type;
		source.global = light.global;
		if (entity->hasComponent<vk::RenderTargetRenderMode>()) {
			auto& mode = entity->getComponent<vk::RenderTargetRenderMode>();
			source.inRange = light.updateMode == "in-range";
			// Drawn again only when this frame's choice below takes it.
			if (source.inRange) mode.execute = mode.limiter.execute = false;
			source.shadows = light.shadows;
			// An "in-range" map due this frame is known only once the casters are chosen.
			source.drawn = mode.executed || (!source.inRange && mode.execute && mode.limiter.execute);
			const auto& target = mode.getRenderTarget();
			source.views = std::max<std::uint32_t>(target.views, 1);
			for (std::size_t a = 0; a < target.attachments.size(); ++a) {
				const auto& descriptor = target.attachments[a].descriptor;
				if (!(descriptor.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) continue;
				if (source.firstDepthAttachment < 0) source.firstDepthAttachment = static_cast<std::int32_t>(a);
				if (descriptor.layout != VK_IMAGE_LAYOUT_PRESENT_SRC_KHR && source.depthAttachmentCount < source.depthAttachments.size())
					source.depthAttachments[source.depthAttachmentCount++] = static_cast<std::uint32_t>(a);
			}
			source.camera = &entity->getComponent<zy::Camera>().data();
		}
		scratch.sources.push_back(source);
		scratch.entities.push_back(entity);
	}

	GatherLimits limits;
	limits.maxLights = metadata.maxLights;
	limits.maxShadows = metadata.maxShadows;
	limits.shadowUpdates = metadata.shadowUpdates;
	// Kept in the settings, so that the device's refusal is logged once.
	const auto& device = vk::device.properties;
	metadata.shadowMapType = usableShadowMapType(metadata.shadowMapType, device.vendorID == VK_VENDOR_ID_MESA && device.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU);
	limits.shadowMapType = metadata.shadowMapType;
	limits.maps2D = shadowRoom2D(storage.texture2Ds.keys.size(), metadata.maxTextures2D);
	limits.mapsCube = shadowRoomCube(metadata.maxTexturesCube);
	// Room for what a frame usually makes, never the whole of a limit no scene reaches.
	storage.lights.reserve(std::min<std::size_t>(metadata.maxLights, scratch.sources.size() * 6));
	gatherLights(scratch.sources, viewer, limits, storage.lights, scratch.gathered);

	auto& gathered = scratch.gathered;
	for (std::uint32_t i : gathered.marked) scratch.entities[i]->getComponent<ext::LightBehavior::Metadata>().marked = true;
	for (std::uint32_t i : gathered.drawn) {
		auto& mode = scratch.entities[i]->getComponent<vk::RenderTargetRenderMode>();
		mode.execute = mode.limiter.execute = true;
	}
	storage.shadow2Ds.clear();
	storage.shadowCubes.clear();
	for (const auto& map : gathered.maps2D) {
		const auto& target = scratch.entities[map.source]->getComponent<vk::RenderTargetRenderMode>().getRenderTarget();
		storage.shadow2Ds.push_back(attachmentAlias<vk::Texture2D>(target.attachments[map.attachment], map.layer));
	}
	for (const auto& map : gathered.mapsCube) {
		const auto& target = scratch.entities[map.source]->getComponent<vk::RenderTargetRenderMode>().getRenderTarget();
		auto cube = attachmentAlias<vk::TextureCube>(target.attachments[map.attachment], -1);
		cube.viewType = VK_IMAGE_VIEW_TYPE_CUBE;
		storage.shadowCubes.push_back(cube);
	}

	// A light buffer made again for more records: the graph graphics read the new one from now on,
	// the lighting pass from the next rebuild.
	if (storage.buffers.lights.update(storage.lights.data(), storage.lights.size() * sizeof(pod::Light), vk::settings::defaultStageBuffers))
		zy::graph::followGrownBuffers(storage);
}

pod::Transform<float> ext::scenebehavior::listenerPlace(zy::Entity& controller) {
	pod::Transform<float> transform;
	if (controller.hasComponent<zy::Camera>()) {
		// The frame's copy, flattened already: the listener stands where the frame is drawn from.
		transform = zy::scene::getCamera(controller).getTransform();
	} else {
		// A controller ticking on a worker moves its transform under this lock.
		const auto documentLock = zy::document::lock(controller);
		transform = zy::transform::flatten(controller.getComponent<pod::Transform<float>>());
	}
	zy::transform::reorient(transform);
	transform.forward = {-transform.forward.x, -transform.forward.y, -transform.forward.z};
	return transform;
}

void ext::ExtSceneBehavior::tick(zy::Entity& scene) {
	zy::asset::processQueue();
	auto& metadata = scene.getComponent<SceneSettings>();
	scene.callHook("game:Frame.Start");
	sb::accumulate(metadata);
	warnOfLag(scene);

	auto& state = sb::frameState();
	const bool dumpKey = zy::inputs::kbm::states::U;
	if (state.dump.pass(dumpKey || zy::scene::printTaskCalls)) dumpScenes(scene);
	if (state.screenshot.pass(zy::inputs::kbm::states::F11)) sb::requestScreenshot(sb::screenshotPath(zy::io::root, std::time(nullptr)));

	placeListener(scene);
	keepCursor(scene);
	if (metadata.timeParameter >= 0 && metadata.timeParameter <= 3)
		metadata.shaderParameters[static_cast<std::size_t>(metadata.timeParameter)] = static_cast<float>(zy::time::current.load());

	sb::gatherSceneLights(scene, metadata);
	bindMainLightingPass(scene);
	writeDisplayValues(scene, metadata);
}
