// Ray tracing on the GPU: the "Compute:RT" mode and its output, and the per-tick upkeep of the
// top-level acceleration structure. Without a device the decisions are still made, and nothing is
// built; a device that cannot trace rays is refused once at set-up.
#include "behavior.h"

#include <mutex>
#include <utility>

#include <ext/behaviors/scene/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/acceleration_structure.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>
#include <zy/utils/static/initialization.h>

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::RayTraceSceneBehavior>(); });

	namespace vk = ext::vulkan;
	using Metadata = ext::RayTraceSceneBehavior::Metadata;

	// Shown by "Compute:RT" until the ray-generation pass has an output; made with the mode.
	vk::Texture2D emptyTexture;

	bool deviceUp() { return vk::device.logicalDevice != VK_NULL_HANDLE; }

	// Null while the mode is not registered: set-up then makes it, and showing the output or
	// destroying the scene skips it.
	vk::RenderMode* rayTracingMode() { return vk::hasRenderMode(ext::rt::modeName) ? vk::getRenderMode(ext::rt::modeName) : nullptr; }

	// The display graphic's fragment shader, once the mode has made it.
	vk::Shader* displayShader(vk::RenderMode& mode) {
		auto& material = mode.getBlitter().material;
		return material.hasShader("fragment", "") ? &material.getShader("fragment", "") : nullptr;
	}

	// Idle: the frame loop leaves a mode out once it ran and is no longer asked to.
	void idle(vk::RenderMode& mode) {
		mode.execute = false;
		mode.executed = true;
	}

	// Registers the mode switched off, with its limiter off too; showOutput turns both on once
	// there is an output to show. The mode is registered once and serves later scenes as well.
	void makeMode() {
		auto* mode = new vk::RenderTargetRenderMode;
		mode->setTarget(ext::rt::modeName);
		auto& json = mode->metadata.json = ext::json::Value::object();
		const std::string folder = "/shaders/display/renderTarget/";
		json["shaders"]["vertex"] = folder + "vert.spv";
		json["shaders"]["fragment"] = folder + (vk::settings::pipelines::postProcess ? "postProcess.frag.spv" : "frag.spv");
		auto& display = mode->getBlitter();
		display.descriptor.renderMode = "Swapchain";
		display.descriptor.subpass = 0;
		mode->metadata.type = vk::settings::pipelines::names::rt;
		mode->metadata.pipelines = {vk::settings::pipelines::names::rt};
		mode->execute = false;
		mode->limiter.execute = false;
		vk::addRenderMode(mode, ext::rt::modeName);
	}

	// The 16 zero bytes are 2 by 2 pixels of 4 bytes each. A texture already made is kept, and
	// without a device it stays ungenerated, which showEmptyTexture checks for.
	void makeEmptyTexture() {
		if (emptyTexture.generated() || !deviceUp()) return;
		const std::uint8_t zeros[16] = {};
		emptyTexture.fromBuffers(zeros, sizeof zeros, VK_FORMAT_R8G8B8A8_UNORM, 2, 2, 1, 1, vk::device, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
			VK_IMAGE_LAYOUT_GENERAL);
	}

	// Released now or after the frames that may still read it; the record is left empty either way.
	void release(vk::Texture2D& texture) {
		texture.destroy(vk::settings::defaultDeferBufferDestroy);
		texture = vk::Texture2D{};
	}

	// The display gets an alias, so the placeholder itself stays in `emptyTexture`. If the display
	// shader does not exist yet nothing is shown here, and showOutput later finds whatever texture
	// list the shader has.
	void showEmptyTexture(vk::RenderMode& mode) {
		auto* shader = displayShader(mode);
		if (!shader) return;
		shader->textures.clear();
		if (emptyTexture.generated()) shader->textures.emplace_back().aliasTexture(emptyTexture);
	}

	// The ray-generation output at the renderer's current size.
	void makeOutput(vk::Texture2D& output, const Metadata& metadata) {
		// A size of (0, 720) under a 1920 by 1080 renderer gives an output of 1920 by 720.
		const auto extent = ext::rt::outputSize(metadata.size, vk::settings::width, vk::settings::height);
		const VkFormat format = vk::settings::pipelines::hdr ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R16G16B16A16_SFLOAT;
		output.fromBuffers(nullptr, 0, format, extent.x, extent.y, 1, 1, vk::device, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
			VK_IMAGE_LAYOUT_GENERAL);
	}

	// Callers must know that the shader exists: outputOf and the tick both ask hasShader first.
	vk::Shader& rayGeneration(vk::Graphic& target) { return target.material.getShader("ray:gen", vk::settings::pipelines::names::rt); }

	// The traced extent is the output's own, so this has to run again whenever the output is
	// remade at another size.
	void traceOver(vk::Graphic& target, const vk::Texture& output) {
		target.descriptor.pipeline = vk::settings::pipelines::names::rt;
		target.descriptor.bindPoint = VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR;
		target.descriptor.width = output.width;
		target.descriptor.height = output.height;
	}

	// The first set-up of the full form, once the target has its ray-generation shader.
	void setUpRayGeneration(zy::Entity& scene, const Metadata& metadata, vk::Graphic& target) {
		// Held back until showOutput has put the output on the display, which may be a later tick
		// if the display shader is not made yet.
		target.process = false;
		auto& shader = rayGeneration(target);
		// The output becomes the shader's first texture, and outputOf finds it again by that
		// position.
		makeOutput(shader.textures.emplace_back(), metadata);
		traceOver(target, shader.textures.front());
		const auto& b = zy::graph::storageOf(scene).buffers;
		for (const vk::Buffer* buffer : {&b.instances, &b.instanceAddresses, &b.materials, &b.textures, &b.lights}) shader.buffers.push_back(buffer->alias());
		vk::rendermode::sizeSceneArrays(shader, vk::rendermode::sceneArrays());
	}

	// Null until the target has its ray-generation shader and set-up has added the output, so
	// callers can use it as the test for whether there is anything to show or release.
	vk::Texture2D* outputOf(vk::Graphic& target) {
		if (!target.material.hasShader("ray:gen", vk::settings::pipelines::names::rt)) return nullptr;
		auto& textures = rayGeneration(target).textures;
		return textures.empty() ? nullptr : &textures.front();
	}

	// Brings the output on screen once, and follows the renderer's size.
	void showOutput(const Metadata& metadata, vk::Graphic& target) {
		vk::Texture2D* output = outputOf(target);
		vk::RenderMode* mode = rayTracingMode();
		if (!output || !mode) return;
		auto* shader = displayShader(*mode);
		// True while the display shows nothing or the placeholder. Once it holds the output's
		// alias the images differ, so the switching on below is not repeated every tick.
		if (shader && (shader->textures.empty() || shader->textures.front().image == emptyTexture.image)) {
			shader->textures.clear();
			auto& shown = shader->textures.emplace_back();
			shown.aliasTexture(*output);
			shown.sampler.descriptor.minFilter = shown.sampler.descriptor.magFilter = metadata.filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
			mode->execute = true;
			mode->limiter.execute = true;
			mode->getBlitter().process = true;
			target.process = true;
		}
		// The rest runs only on ticks that see a resize: the old output goes, a new one is made,
		// and the descriptor takes its extent before the pipeline is updated from it.
		if (!vk::states::resized) return;
		release(*output);
		makeOutput(*output, metadata);
		traceOver(target, *output);
		// The pipeline may not have been made yet; then there is nothing to update.
		if (target.hasPipeline(target.descriptor)) target.getPipeline(target.descriptor).update(target, target.descriptor);
		if (shader && !shader->textures.empty()) {
			// The filters are read before the alias is renewed and put back after it, so that the
			// display keeps its sampling across a resize.
			const auto filter = shader->textures.front().sampler.descriptor;
			shader->textures.front().aliasTexture(*output);
			shader->textures.front().sampler.descriptor.minFilter = filter.minFilter;
			shader->textures.front().sampler.descriptor.magFilter = filter.magFilter;
		}
	}

	// The instances in key order and the graphics carrying bottom-level structures in entity order.
	void gather(zy::Entity& scene, const pod::Graph::Storage& storage, ext::rt::SceneInputs& inputs) {
		// These are pointers into the graph storage, so the caller must hold the storage mutex for
		// as long as they are read.
		inputs.instances.clear();
		inputs.graphics.clear();
		inputs.bottoms.clear();
		const auto& instances = storage.instances;
		for (const auto& instance : instances.values) inputs.instances.push_back(&instance);
		if (inputs.instances.empty()) return;
		for (zy::Entity* entity : zy::scene::getGraph(scene)) {
			if (!entity || !entity->hasComponent<vk::Graphic>()) continue;
			auto& graphic = entity->getComponent<vk::Graphic>();
			if (graphic.accelerationStructures.bottom.empty()) continue;
			inputs.graphics.push_back(&graphic);
		}
	}

	// Starts from an empty list, so it can run a second time in one tick, after the bottom-level
	// structures were generated again.
	void keyBottoms(ext::rt::SceneInputs& inputs) {
		inputs.bottoms.clear();
		for (const vk::Graphic* graphic : inputs.graphics)
			for (const auto& bottom : graphic->accelerationStructures.bottom) inputs.bottoms.push_back({bottom.handle, bottom.deviceAddress, bottom.instanceID});
	}

	// The graphic the top-level structure is built on.
	vk::Graphic* targetOf(zy::Entity& scene, const Metadata& metadata) {
		// The full form uses the scene's own graphic, the other the main mode's display graphic.
		// Null when there is no main mode, and the tick then ends.
		if (metadata.full) return &scene.getComponent<vk::Graphic>();
		vk::RenderMode* main = vk::getRenderMode("", true);
		return main ? &main->getBlitter() : nullptr;
	}

	// Needs the shared lock and the storage lock, since it reads the gathered instances through
	// their pointers.
	void build(zy::Entity& scene, vk::Graphic& target, ext::rt::Shared& state) {
		auto& current = state.current;
		if (deviceUp()) {
			// Skinned geometry moves under its structures: they follow on every rebuild.
			for (vk::Graphic* graphic : current.graphics)
				if (graphic->namedBuffers.contains("vertexSkinned")) graphic->generateBottomAccelerationStructures();
			// The keys are read again because regenerating may have changed the handles or
			// addresses. With the old keys kept, the next tick would see a difference and rebuild
			// for no reason.
			keyBottoms(current);
		}
		// Comes before the top-level build, which reads the instances copied here.
		ext::rt::keep(state.previous, current);
		// Without a device the build call is skipped and the decision still counts; a build that
		// fails leaves the counter and the accumulation alone.
		if (deviceUp() && !target.generateTopAccelerationStructure(current.graphics, state.previous.instances)) return;
		++state.builds;
		// Frames accumulated so far show the former geometry, so accumulation starts over, for the
		// scene if it has the scene behavior and for the renderer.
		if (scene.hasComponent<ext::ExtSceneBehavior::Metadata>()) scene.getComponent<ext::ExtSceneBehavior::Metadata>().frameAccumulateReset = true;
		vk::states::frameAccumulateReset = true;
	}
}

void ext::RayTraceSceneBehavior::initialize(zy::Entity& scene) {
	auto& metadata = scene.getComponent<Metadata>();
	zy::behaviorHooks::bindSerialization<Metadata>(scene);
	{
		// Held only while the document is read. The settings have to be in before the checks
		// below, which read `full` and may clear it.
		const auto documentLock = zy::document::lock(scene);
		metadata.deserialize(scene, scene.getComponent<zy::Serializer>());
	}
	if (deviceUp() && !vk::accelerationStructure::require(vk::device, "the ray-traced scene")) {
		// With this cleared, tick and destroy both return at once.
		metadata.enabled = false;
		return;
	}
	if (!metadata.full) return;
	if (!vk::settings::experimental::registerRenderMode) {
		ZY_LOG_WARNING("Scene {}: the ray-tracing pass \"{}\" needs render-mode registration (engine.ext.vulkan.experimental.registerRenderMode); "
					   "the acceleration structure is built for the lighting pass instead",
			scene.getName(), rt::modeName);
		// From here on targetOf picks the main mode's display graphic, and the tick stops before
		// the ray-generation steps.
		metadata.full = false;
		return;
	}
	// A mode left by an earlier scene is used again, but the placeholder is released with each
	// full scene and has to be made anew before it is shown.
	if (!rayTracingMode()) makeMode();
	makeEmptyTexture();
	showEmptyTexture(*rayTracingMode());
}

// One pass gathers the geometry, compares it with the last build, rebuilds if due, and in the full
// form binds the buffers and shows the output. Each early return leaves the work to a later tick.
void ext::RayTraceSceneBehavior::tick(zy::Entity& scene) {
	auto& metadata = scene.getComponent<Metadata>();
	if (!metadata.enabled) return;
	auto& state = rt::shared();
	// The last build and the gathered lists are shared by all scenes with this behavior, so their
	// ticks take turns from here to the end.
	const std::lock_guard lock(state.mutex);
	if (!rt::checkReady(state.readiness, metadata)) return;
	vk::Graphic* target = nullptr;
	{
		// A loader is putting records into the storage: the next tick looks again.
		std::unique_lock storageLock(zy::graph::storageMutex(), std::try_to_lock);
		if (!storageLock) return;
		gather(scene, zy::graph::storageOf(scene), state.current);
		if (state.current.instances.empty() || state.current.graphics.empty()) return;
		keyBottoms(state.current);
		target = targetOf(scene, metadata);
		// Returning before the request is taken keeps `rebuild` set for a tick that can act on it.
		if (!target) return;
		const bool requested = std::exchange(metadata.rebuild, false);
		// Repeated each tick until set-up is done, and ahead of the build, which works on this
		// graphic.
		if (metadata.full && !metadata.initialized) target->initialize(rt::modeName);
		if (!rt::rebuildDue(state.previous, state.current, metadata.initialized, requested)) {
			storageLock.unlock();
		} else {
			build(scene, *target, state);
			// Released only after the build, whose gathered instances point into the storage.
			storageLock.unlock();
			// Set-up waits for the ray-generation shader; until it exists `initialized` stays
			// false and the next tick counts as due again.
			if (!metadata.initialized && target->material.hasShader("ray:gen", vk::settings::pipelines::names::rt)) {
				metadata.initialized = true;
				if (metadata.full) setUpRayGeneration(scene, metadata, *target);
			}
		}
	}
	if (!metadata.full) return;
	// Done on every full tick that gets this far, whether or not anything was rebuilt.
	ExtSceneBehavior::bindBuffers(scene, *target, "ray:gen", vk::settings::pipelines::names::rt);
	if (metadata.initialized) showOutput(metadata, *target);
}

// Only the full form has a pass of its own to take down; otherwise the target belongs to the main
// mode and is left as it is.
void ext::RayTraceSceneBehavior::destroy(zy::Entity& scene) {
	auto& metadata = scene.getComponent<Metadata>();
	if (!metadata.enabled || !metadata.full) return;
	// The mode outlives the scene; what it showed does not. The next scene's set-up shows the
	// placeholder again.
	if (vk::RenderMode* mode = rayTracingMode()) {
		idle(*mode);
		if (auto* shader = displayShader(*mode)) shader->textures.clear();
	}
	// Released after the display's texture list was cleared, so the display no longer refers to
	// it.
	release(emptyTexture);
	if (!scene.hasComponent<vk::Graphic>()) return;
	auto& target = scene.getComponent<vk::Graphic>();
	// The output is reached through the target's shader, so it goes before the target is
	// destroyed.
	if (auto* output = outputOf(target)) release(*output);
	target.destroy();
}
