#include "parts.h"

#include <zy/ext/oal/audio.h>
#include <zy/ext/oal/emitter.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/mesh/atlas.h>

namespace {
	template <typename Mode>
	void releaseRenderMode(zy::Entity& entity) {
		if (!entity.hasComponent<Mode>()) return;
		auto& mode = entity.getComponent<Mode>();
		// The component keeps the object: the registry only lets go of it.
		if (ext::vulkan::settings::experimental::registerRenderMode) ext::vulkan::removeRenderMode(&mode, false);
		else mode.destroy();
	}
}

void zy::objectBehavior::releaseComponents(zy::Entity& entity) {
	if (entity.hasComponent<zy::Audio>()) entity.getComponent<zy::Audio>().destroy();
	if (entity.hasComponent<zy::SoundEmitter>()) entity.getComponent<zy::SoundEmitter>().cleanup(true);
	if (entity.hasComponent<zy::MappedSoundEmitter>()) entity.getComponent<zy::MappedSoundEmitter>().cleanup(true);
	if (entity.hasComponent<ext::vulkan::Graphic>()) entity.getComponent<ext::vulkan::Graphic>().destroy();
	if (entity.hasComponent<zy::Atlas>()) entity.getComponent<zy::Atlas>().clear(true);
	// Only the entity's own body: a world belongs to its scene, which releases it at unload,
	// and the shared world lives until shutdown.
	if (entity.hasComponent<pod::Physics>()) ext::reactphysics::destroy(entity);
	releaseRenderMode<ext::vulkan::RenderTargetRenderMode>(entity);
	releaseRenderMode<ext::vulkan::DeferredRenderMode>(entity);
}
