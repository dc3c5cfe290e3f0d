#include "behavior.h"

#include "../../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "../../../../engine/src/engine/object/load/document.h"
#include "../numbers.h"
#include "../upload.h"

#include <ext/main/main.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/payloads.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/time/frame_clock.h>

ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::GuiManagerBehavior>(); });

namespace {
	namespace vk = ext::vulkan;
	using ManagerMetadata = ext::GuiManagerBehavior::Metadata;
	using GuiSize = pod::Vector<std::uint32_t, 2>;

	// A size read from JSON over `start` (two numbers of an array or an object's first two values),
	// each clamped into the unsigned range; a component that reads NaN keeps `current`'s.
	GuiSize decodeSize(const ext::json::Value& json, const pod::Vector<double, 2>& start, const GuiSize& current) {
		pod::Vector<double, 2> decoded = start;
		zy::vector::decode(json, decoded);
		return {ext::gui::clampedUnsigned<std::uint32_t>(decoded.x, current.x), ext::gui::clampedUnsigned<std::uint32_t>(decoded.y, current.y)};
	}

	// Swapchain formats that encode what is written as sRGB.
	bool encodesSrgb(VkFormat format) {
		return format == VK_FORMAT_B8G8R8A8_SRGB || format == VK_FORMAT_R8G8B8A8_SRGB || format == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
	}

	// The layer's own blit: the shared full-screen vertex shader and a fragment shader that keeps
	// the layer's alpha, so the view shows through wherever no element covers it. The layer holds
	// sRGB colours: a frame that encodes them again gets them decoded first.
	ext::json::Value guiBlitShaders() {
		ext::json::Value shaders = ext::json::Value::object();
		shaders["vertex"] = "/shaders/display/renderTarget/vert.spv";
		shaders["fragment"] = encodesSrgb(vk::settings::formats::color) ? "/shaders/gui/blit/srgb.frag.spv" : "/shaders/gui/blit/frag.spv";
		return shaders;
	}
}

void ext::GuiManagerBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) { document["size"] = zy::vector::encode(size); }

void ext::GuiManagerBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	const ext::json::Value& in = std::as_const(document);
	size = decodeSize(zy::document::member(in, "size"), {static_cast<double>(size.x), static_cast<double>(size.y)}, size);
}

void ext::GuiManagerBehavior::initialize(zy::Entity& entity) {
	auto& metadata = entity.getComponent<ManagerMetadata>();
	const ext::json::Value& config = ext::config;
	metadata.size = decodeSize(zy::document::member(zy::document::member(config, "window"), "size"), {0, 0}, metadata.size);

	zy::Entity* self = &entity;
	entity.addHook("window:Resized", [self](pod::payloads::windowResized& payload) { self->getComponent<ManagerMetadata>().size = payload.size; });
	zy::behaviorHooks::bindSerialization<ManagerMetadata>(entity);
	const auto documentLock = zy::document::lock(entity);
	metadata.deserialize(entity, entity.getComponent<zy::Serializer>());
}

void ext::GuiManagerBehavior::tick(zy::Entity& entity) {
	auto& metadata = entity.getComponent<ManagerMetadata>();
	if (metadata.renderModeAdded) return;
	// Another manager's mode serves; asked again every tick until there is none.
	if (vk::hasRenderMode("Gui", true)) return;

	ZY_LOG_DEBUG("ADDING RENDER MODE");
	auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
	auto& blitter = mode.getBlitter();
	blitter.descriptor.renderMode = "Swapchain";
	blitter.descriptor.subpass = 0;
	mode.metadata.type = "single";
	mode.metadata.name = "Gui";
	if (!mode.metadata.json.is_object()) mode.metadata.json = ext::json::Value::object();
	mode.metadata.json["shaders"] = guiBlitShaders();
	if (vk::settings::experimental::registerRenderMode) vk::addRenderMode(&mode, "Gui");
	metadata.renderModeAdded = true;
}

void ext::GuiManagerBehavior::render(zy::Entity& entity) {
	vk::RenderMode* mode = nullptr;
	if (entity.hasComponent<vk::RenderTargetRenderMode>()) mode = &entity.getComponent<vk::RenderTargetRenderMode>();
	// Only a mode that is registered under the name: the registry answers others with a fallback.
	else if (vk::hasRenderMode("Gui", true)) mode = vk::getRenderMode("Gui", true);
	if (!mode || mode->getName() != "Gui" || mode != vk::getCurrentRenderMode()) return;

	auto& blitter = mode->getBlitter();
	if (!blitter.material.hasShader("fragment")) return;
	auto& shader = blitter.material.getShader("fragment");
	// A blit shader named by someone else may not declare the block.
	if (!shader.hasUniform("UBO")) return;
	BlitBlock block;
	block.time = static_cast<float>(zy::time::current.load());
	ext::gui::writeBlock(shader.getUniformBuffer("UBO"), &block, sizeof(block), ext::gui::findRenderMode(blitter.descriptor.renderMode));
}
