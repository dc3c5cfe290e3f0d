// The bake on the GPU: the scene's limits raised while it runs, the lightmap and the "B:<uid>"
// mode bound to the graphs' baking shaders, one instance drawn a frame, and the layers written.
#include "behavior.h"

#include <algorithm>
#include <cmath>

#include <ext/behaviors/scene/behavior.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/payloads.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/io/log.h>
#include <zy/utils/static/initialization.h>

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::BakingBehavior>(); });
}

// Nested, so that names of the same unity batch's other files never meet these.
namespace ext::baking {
namespace {
	namespace vk = ext::vulkan;
	using SceneSettings = ext::ExtSceneBehavior::Metadata;

	const std::string pipelineName = "baking";
	const std::string setUpHook = "entity:PostInitialization.%UID%";
	// Without a device the bake is only planned; the 3-D size every device supports.
	constexpr std::uint32_t guaranteedImageDimension3D = 256;

	bool deviceUp() { return vk::device.logicalDevice != VK_NULL_HANDLE; }

	SceneSettings* sceneSettings() {
		zy::Entity& scene = zy::scene::getCurrentScene();
		if (&scene == &zy::Entity::null) return nullptr;
		return &scene.getComponent<SceneSettings>();
	}

	// Saturates instead of wrapping: 0x100000005 becomes 0xFFFFFFFF, not 5.
	std::uint32_t narrow(std::uint64_t value) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu)); }

	// Every light casts its shadow into the bake, each frame's shadow maps drawn.
	void raiseLimits(Metadata& metadata) {
		auto* scene = sceneSettings();
		if (!scene) return;
		// Both initializeBake and setUp raise the limits. Only the first call saves the scene's
		// values; a second save would store the raised ones and lose the originals.
		if (!metadata.limitsRaised) {
			// Going through a signed 64-bit value keeps a negative maxShadows intact: -1 is stored
			// with all bits set and restoreLimits turns it back into -1.
			metadata.saved = {scene->maxLights, static_cast<std::uint64_t>(static_cast<std::int64_t>(scene->maxShadows)), scene->shadowUpdates};
			metadata.limitsRaised = true;
		}
		scene->maxLights = narrow(metadata.shadows);
		// The scene's field is signed, so the cap is the largest signed 32-bit value:
		// 5,000,000,000 becomes 0x7FFFFFFF rather than a negative number.
		scene->maxShadows = static_cast<std::int32_t>(std::min<std::uint64_t>(metadata.shadows, 0x7FFFFFFF));
		scene->shadowUpdates = narrow(metadata.shadows);
	}

	void restoreLimits(Metadata& metadata) {
		auto* scene = sceneSettings();
		if (!scene || !metadata.limitsRaised) return;
		scene->maxLights = narrow(metadata.saved[0]);
		scene->maxShadows = static_cast<std::int32_t>(static_cast<std::int64_t>(metadata.saved[1]));
		scene->shadowUpdates = narrow(metadata.saved[2]);
		// Clearing the flag makes later calls do nothing, so releaseBake can call this again after
		// a finished or refused bake without overwriting newer scene values.
		metadata.limitsRaised = false;
	}

	// The scene deletes the entity on a later tick.
	void requestRemoval(zy::Entity& entity) {
		zy::Entity& scene = zy::scene::getCurrentScene();
		scene.queueHook("system:Destroy", pod::payloads::Entity{entity.getUid(), &entity}, 0.0f);
	}

	// What cannot be baked is not: the scene gets its limits back and the entity goes.
	void abandon(zy::Entity& entity, Metadata& metadata, const std::string& reason) {
		ZY_LOG_ERROR("Lightmap baking of {} refused: {}; nothing is baked", entity.getName(), reason);
		// The entity lives on until the queued removal runs; this flag makes setUp and tick return
		// at once until then.
		metadata.done = true;
		restoreLimits(metadata);
		requestRemoval(entity);
	}

	void uploadUniforms(Metadata& metadata) {
		// Without a device initializeBake makes no buffer, so there is nothing to update.
		if (!metadata.uniformBuffer.buffer) return;
		// The frame's light records: the buffer may hold more than this frame's.
		zy::Entity& scene = zy::scene::getCurrentScene();
		if (&scene != &zy::Entity::null) metadata.uniforms.lights = narrow(zy::graph::storageOf(scene).lights.size());
		metadata.uniformBuffer.update(&metadata.uniforms, sizeof(metadata.uniforms), vk::settings::defaultStageBuffers);
	}

	std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
		// The search goes on behind the inserted text, so a replacement that contains the pattern
		// is not replaced again. The pattern must not be empty, or the loop would not end. With
		// "%i" and "3", "lightmap.%i.png" becomes "lightmap.3.png".
		for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
		return text;
	}

	void configureMode(vk::RenderTargetRenderMode& mode, const Metadata& metadata) {
		// Drawing stays off until tick has prepared the bake.
		mode.execute = false;
		mode.metadata.type = "depth";
		mode.metadata.pipeline = pipelineName;
		mode.samples = 1;
		if (!mode.metadata.json.is_object()) mode.metadata.json = ext::json::Value::object();
		mode.metadata.json["descriptor"]["cull mode"] = "none";
		mode.width = metadata.resolution.x;
		mode.height = metadata.resolution.y;
		mode.getBlitter().process = false;
	}

	// The lightmap and the uniform block go to every graphic with a baking fragment stage, after
	// the storage's 2-D textures and shadow maps and the cube shadow maps.
	void bindShaders(zy::Entity& scene, Metadata& metadata, const pod::Graph::Storage& storage) {
		zy::stl::vector<vk::Texture> flat, cubes;
		for (const auto& key : storage.texture2Ds.keys) {
			// Keys without a texture are skipped, so slots count the textures found and not the
			// keys.
			auto found = storage.texture2Ds.map.find(key);
			if (found != storage.texture2Ds.map.end()) flat.emplace_back().aliasTexture(found->second);
		}
		// Taken before the shadow maps are appended, so it is the index of the first one: after 12
		// textures the 2-D shadow maps begin at 12.
		metadata.uniforms.shadowSlot2D = static_cast<std::uint32_t>(flat.size());
		for (const auto& shadow : storage.shadow2Ds) flat.emplace_back().aliasTexture(shadow);
		for (const auto& shadow : storage.shadowCubes) cubes.emplace_back().aliasTexture(shadow);

		scene.process([&](zy::Entity* entity) {
			if (!entity->hasComponent<vk::Graphic>()) return;
			auto& material = entity->getComponent<vk::Graphic>().material;
			if (!material.hasShader("fragment", pipelineName)) return;
			auto& shader = material.getShader("fragment", pipelineName);
			for (const auto& texture : flat) shader.textures.emplace_back().aliasTexture(texture);
			for (const auto& texture : cubes) shader.textures.emplace_back().aliasTexture(texture);
			shader.textures.emplace_back().aliasTexture(metadata.lightmap);
			// The block goes in front of the shader's other buffers and moves each of them up by
			// one, while the textures above are appended at the end. The baking shader's bindings
			// depend on this order.
			shader.buffers.insert(shader.buffers.begin(), metadata.uniformBuffer.alias());
		});
	}

	bool triggerFires(const Metadata& metadata, const std::function<bool(const std::string&)>& keyPressed) {
		// No trigger counts before all instances have had their turn, so a key pressed earlier has
		// no effect unless it is still down.
		if (!metadata.accumulated) return false;
		if (metadata.trigger.mode == "rendered") return true;
		return metadata.trigger.mode == "key" && keyPressed && keyPressed(metadata.trigger.value);
	}

	void writeLayers(zy::Entity& entity, Metadata& metadata, vk::RenderTargetRenderMode& mode) {
		metadata.timer.start();
		// The mode stops drawing before the layers are read back.
		mode.execute = false;
		ZY_LOG_DEBUG("Baking...");
		for (std::uint64_t i = 0; i < metadata.layers; ++i) {
			const zy::Image image = metadata.lightmap.screenshot(static_cast<std::uint32_t>(i));
			const std::string path = replaceAll(metadata.output, "%i", std::to_string(i));
			// An image without pixels counts as not saved. A failed layer is only logged: the
			// remaining layers are still written and the bake still ends.
			const bool saved = !image.getPixels().empty() && image.save(path, false);
			ZY_LOG_DEBUG("Writing to {}: {}", path, saved);
		}
		ZY_LOG_DEBUG("Baked.");
		metadata.done = true;
		restoreLimits(metadata);
		ZY_LOG_DEBUG("Reverted shadow limits");
		requestRemoval(entity);
		if (metadata.trigger.quits)
			zy::scene::getCurrentScene().queueHook("system:Quit", ext::json::Value{{"message", "Termination after lightmap baking requested."}}, 0.0f);
	}

	void initializeBake(zy::Entity& entity) {
		auto& metadata = entity.getComponent<Metadata>();
		// The document has not been read yet, so this uses the limit already in the metadata, 1024
		// by default; setUp raises again with the document's own.
		raiseLimits(metadata);
		ZY_LOG_DEBUG("Temporarily altering shadow limits...");
		metadata.uniforms.shadows = narrow(metadata.shadows);
		metadata.uniforms.instanceID = 0;
		if (deviceUp()) {
			metadata.uniformBuffer.initialize(vk::device, 0);
			metadata.uniformBuffer.initialize(&metadata.uniforms, sizeof(metadata.uniforms), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
				VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, vk::settings::defaultStageBuffers);
		}
		// The hook keeps a bare pointer, so the entity must stay at this address until the hook
		// has run.
		zy::Entity* self = &entity;
		entity.addHook(setUpHook, [self] { ext::baking::setUp(*self); });
		entity.queueHook(setUpHook, 2.0f);
	}

	void releaseBake(zy::Entity& entity) {
		if (!entity.hasComponent<Metadata>()) return;
		auto& metadata = entity.getComponent<Metadata>();
		// Matters when the entity goes away in the middle of a bake; after a normal end the limits
		// are already back.
		restoreLimits(metadata);
		const bool defer = vk::settings::defaultDeferBufferDestroy;
		metadata.lightmap.destroy(defer);
		metadata.uniformBuffer.destroy(defer);
	}
}

void setUp(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	// A refused or finished bake, or one that tick has already prepared, is not set up again.
	if (metadata.done || metadata.prepared) return;
	ext::json::Value baking;
	{
		const auto documentLock = zy::document::lock(entity);
		const auto& document = static_cast<const ext::json::Value&>(entity.getComponent<zy::Serializer>());
		// The object is copied out, so the document is locked only for this block and not during
		// the work on the device.
		if (document.is_object() && document["baking"].is_object()) baking = document["baking"];
	}
	const auto text = [&](const char* key) {
		const auto& value = baking.is_object() ? baking[key] : ext::json::detail::null();
		return value.is_string() ? value.get<std::string>() : std::string();
	};
	std::string refusal;
	metadata.output = outputPattern(text("output"), text("root"), refusal);
	metadata.renderModeName = "B:" + std::to_string(entity.getUid());
	readSettings(metadata, baking);
	// The document's limit, now that it is known, for the rest of the bake.
	raiseLimits(metadata);
	metadata.uniforms.shadows = narrow(metadata.shadows);
	// An output refusal is kept and the size is then not checked. The smallest of the three device
	// limits counts for width, height and layers alike: 2048, 16384 and 16384 give 2048.
	if (refusal.empty()) refusal = sizeRefusal(metadata, deviceUp() ? std::min({vk::device.properties.limits.maxImageDimension3D,
															 vk::device.properties.limits.maxFramebufferWidth,
															 vk::device.properties.limits.maxFramebufferHeight})
														   : guaranteedImageDimension3D);
	// Leaves before the render mode is configured or the lightmap is made, so a refused bake has
	// only its uniform buffer to release.
	if (!refusal.empty()) return abandon(entity, metadata, refusal);

	auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
	configureMode(mode, metadata);
	ZY_LOG_DEBUG("Binding...");
	zy::Entity& scene = zy::scene::getCurrentScene();
	const auto& storage = zy::graph::storageOf(scene);
	metadata.totalIDs = storage.instances.keys.size();
	if (deviceUp()) {
		// Texels no surface covers stay transparent black.
		const zy::stl::vector<std::uint8_t> zeros(std::size_t{metadata.resolution.x} * metadata.resolution.y * metadata.layers * 4, 0);
		// Four bytes a texel: 512 x 512 with 2 layers uploads 2,097,152 zero bytes. The size check
		// has already bounded the layers, so narrowing them loses nothing. Storage usage and the
		// general layout let the shader write into the image.
		metadata.lightmap.fromBuffers(zeros.data(), zeros.size(), VK_FORMAT_R8G8B8A8_UNORM, metadata.resolution.x, metadata.resolution.y,
			narrow(metadata.layers), 1, vk::device, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_LAYOUT_GENERAL);
	}
	// Must follow the lightmap's creation, because the shaders receive an alias of it.
	bindShaders(scene, metadata, storage);
	// Comes after bindShaders, which fills in shadowSlot2D.
	uploadUniforms(metadata);
	mode.metadata.name = metadata.renderModeName;
	if (vk::settings::experimental::registerRenderMode) vk::addRenderMode(&mode, metadata.renderModeName);
	vk::states::rebuild = true;
	ZY_LOG_DEBUG("Finished initialiation.");
}

void tick(zy::Entity& entity, const std::function<bool(const std::string&)>& keyPressed) {
	if (!entity.hasComponent<Metadata>() || !entity.hasComponent<vk::RenderTargetRenderMode>()) return;
	auto& metadata = entity.getComponent<Metadata>();
	auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
	if (metadata.done || !mode.executed) return;
	// The first tick after the mode has executed only switches drawing on and asks for a rebuild;
	// instances are counted from the next tick.
	if (!metadata.prepared) {
		ZY_LOG_DEBUG("Preparing graphics to bake...");
		metadata.prepared = true;
		mode.execute = true;
		vk::settings::defaultCommandBufferImmediate = true;
		mode.setTarget("");
		vk::states::rebuild = true;
		ZY_LOG_DEBUG("Graphic configured, ready to bake {} lightmaps", metadata.layers);
		return;
	}
	// Every shadowed light keeps its map; only the per-frame redraws go back to the scene's count.
	if (auto* scene = sceneSettings(); scene && metadata.limitsRaised) scene->shadowUpdates = narrow(metadata.saved[2]);

	if (metadata.uniforms.instanceID < metadata.totalIDs) {
		ZY_LOG_DEBUG("Baking instance ID {} / {}", metadata.uniforms.instanceID, metadata.totalIDs);
		// The ID is uploaded before it is increased, so the shader gets 0 first. With 3 instances
		// the ticks upload 0, 1 and 2, and a fourth finds the count reached and stops the drawing.
		// A scene without instances gets there on its first counting tick.
		uploadUniforms(metadata);
		++metadata.uniforms.instanceID;
	} else if (!metadata.accumulated) {
		mode.execute = false;
		metadata.accumulated = true;
		ZY_LOG_DEBUG("Finished accumulating lightmaps");
	}

	if (!metadata.timed) {
		// Begun a second ago: a trigger that fires at once need not wait.
		const auto second = static_cast<long long>(std::llround(std::pow(10.0, -spec::win32::Time::unit)));
		// A negative start puts the beginning in the past, so the timer reads about one second at
		// once. With a unit of -9 the offset is 1,000,000,000 ticks.
		metadata.timer.start({-second});
		metadata.timed = true;
	}
	const bool fires = triggerFires(metadata, keyPressed);
	const double waited = metadata.timer.elapsed().seconds();
	bool write = fires;
	// The first test of the trigger ignores the timer; every later one also needs a full second on
	// it.
	if (metadata.first) metadata.first = false;
	else write = fires && waited >= 1.0;
	// Runs at most once for a bake, because writeLayers sets done and the next tick returns early.
	if (write) writeLayers(entity, metadata, mode);
}

}

void ext::BakingBehavior::initialize(zy::Entity& entity) { ext::baking::initializeBake(entity); }

void ext::BakingBehavior::tick(zy::Entity& entity) {
	// The window is asked only in "key" mode and only once accumulation is over, since
	// triggerFires checks those first.
	ext::baking::tick(entity, [](const std::string& key) { return spec::win32::Window::isKeyPressed(key); });
}

void ext::BakingBehavior::destroy(zy::Entity& entity) { ext::baking::releaseBake(entity); }
