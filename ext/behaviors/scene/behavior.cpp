#include "behavior.h"

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"

#include <utility>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>
#include <zy/utils/static/initialization.h>

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::ExtSceneBehavior>(); });
}

void ext::ExtSceneBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	const auto& value = std::as_const(document)["system"]["renderer"]["shader"]["init 3D"];
	if (value.is_boolean()) init3D = value.get<bool>();
}

void ext::ExtSceneBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	document["system"]["renderer"]["shader"]["init 3D"] = init3D;
}

void ext::ExtSceneBehavior::initialize(zy::Entity& scene) {
	auto& metadata = scene.getComponent<ExtSceneBehavior::Metadata>();
	zy::Entity* self = &scene;
	scene.addHook("engine:Init3D.%UID%", [self] { init3D(*self); });
	zy::behaviorHooks::bindSerialization<ExtSceneBehavior::Metadata>(scene);
	metadata.deserialize(scene, scene.getComponent<zy::Serializer>());
	if (metadata.init3D) scene.callHook("engine:Init3D.%UID%");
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
	mode.scale = 1.0f;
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
