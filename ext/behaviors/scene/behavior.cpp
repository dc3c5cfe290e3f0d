#include "behavior.h"

#include <ext/behaviors/light/behavior.h>
#include <ext/main/configuration.h>
#include <ext/main/main.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/payloads.h>
#include <zy/utils/io/log.h>
#include <zy/utils/static/initialization.h>

#include "hooks.h"
#include "textures.h"

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::ExtSceneBehavior>(); });
}

void ext::ExtSceneBehavior::initialize(zy::Entity& scene) {
	auto& metadata = scene.getComponent<Metadata>();
	auto& document = scene.getComponent<zy::Serializer>();
	scenebehavior::bindHooks(scene);
	// Its frame updates the lights' shadow maps before it chooses the casters.
	ext::LightBehavior::scheduledByScenes(true);
	metadata.deserialize(scene, document);
	if (metadata.init3D) scene.callHook("engine:Init3D.%UID%");

	// The host's window hides the cursor and keeps the mouse.
	pod::payloads::windowMouseCursorVisibility hidden;
	hidden.visible = false;
	scene.callHook("window:Mouse.CursorVisibility", hidden);
	scene.callHook("window:Mouse.Lock");

	scenebehavior::buildNoise(scene);
	scenebehavior::buildSkyBox(scene);
}

void ext::ExtSceneBehavior::destroy(zy::Entity& scene) {
	ext::LightBehavior::scheduledByScenes(false);
	scenebehavior::releaseTextures(scene);
}

void ext::ExtSceneBehavior::init3D(zy::Entity& scene) {
	namespace vk = ext::vulkan;
	// One main view: a second call only asks for the pipelines and recordings to be made again.
	if (vk::hasRenderMode("", true)) {
		vk::states::rebuild = true;
		return;
	}
	auto& mode = scene.getComponent<vk::DeferredRenderMode>();
	auto& blitter = mode.getBlitter();
	blitter.descriptor.renderMode = "Swapchain";
	blitter.descriptor.subpass = 0;
	// The configuration's scale, not 1: a scale given at the start takes effect with the view.
	mode.scale = ext::configuration::renderScale(ext::config);
	ZY_LOG_DEBUG("Geometry render scale: {:.3f}", mode.scale);
	if (vk::settings::pipelines::deferred) mode.metadata.pipelines.push_back(vk::settings::pipelines::names::deferred);
	if (vk::settings::pipelines::culling) mode.metadata.pipelines.push_back(vk::settings::pipelines::names::culling);
	if (vk::settings::pipelines::rt) mode.metadata.pipelines.push_back("skinning");
	mode.metadata.name = "";
	if (vk::settings::experimental::registerRenderMode) {
		vk::addRenderMode(&mode, "");
	} else if (vk::device.logicalDevice) {
		// Otherwise the frame loop takes the scene's mode up when it first meets it.
		mode.initialize(vk::device);
		mode.tick();
	}
	vk::states::rebuild = true;
}
