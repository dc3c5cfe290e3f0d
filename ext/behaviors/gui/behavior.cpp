#include "behavior.h"

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "block.h"
#include "box.h"
#include "events.h"
#include "numbers.h"
#include "quad.h"
#include "scaling.h"
#include "shaders.h"
#include "space.h"
#include "state.h"
#include "upload.h"

#include <utility>

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/behaviors/object.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/texture_share.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/payloads.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/time/timer.h>

ZY_STATIC_INITIALIZATION([] {
	// The object type binds its behaviors by name; each of them is registered from its own record.
	zy::instantiator::registerBehavior<zy::ObjectBehavior>();
	zy::instantiator::registerBehavior<ext::GuiBehavior>();
	zy::instantiator::registerObject<ext::Gui>("Gui");
	for (const char* behavior : {"ObjectBehavior", "GuiBehavior", "GuiGlyphBehavior"}) zy::instantiator::registerBinding("Gui", behavior);
});

namespace {
	namespace vk = ext::vulkan;
	namespace gui = ext::gui;
	using Json = ext::json::Value;
	using ElementMetadata = ext::GuiBehavior::Metadata;
	using ElementState = ext::gui::ElementState;
	using UpdatePayload = ext::payloads::GuiInitializationPayload;
	using Dispatch = gui::events::Dispatch;

	bool elementRendererUp() { return vk::device.logicalDevice != VK_NULL_HANDLE; }

	std::string elementName(const zy::Entity& entity) { return fmt::format("GUI element {} ({})", entity.getName(), entity.getUid()); }

	// The element's document as an object: a fresh entity's is still null.
	Json& elementDocument(zy::Entity& entity) {
		Json& document = entity.getComponent<zy::Serializer>();
		if (document.is_null()) document = Json::object();
		return document;
	}

	bool hasPixels(const zy::Image* image) { return image && !image->getPixels().empty() && image->getDimensions().x && image->getDimensions().y; }

	// The element keeps the geometry and picture it was handed, where its box is measured and
	// where a renderer-less run still finds them: an owned one is moved in, another one copied.
	void keepGeometry(zy::Entity& entity, UpdatePayload& payload) {
		if (auto& own = entity.getComponent<zy::Mesh>(); payload.mesh && payload.mesh != &own) {
			if (payload.owned) own = std::move(*payload.mesh);
			else own = *payload.mesh;
		}
		if (payload.owned) {
			if (auto& own = entity.getComponent<zy::Image>(); payload.image && payload.image != &own) own = std::move(*payload.image);
			delete payload.mesh;
			delete payload.image;
			payload.mesh = nullptr;
			payload.image = nullptr;
		}
	}

	// Without a device there is no graphic to make.
	void keepWithoutGraphic(zy::Entity& entity, UpdatePayload& payload) {
		auto& state = entity.getComponent<ElementState>();
		if (!state.saidNoRenderer) ZY_LOG_DEBUG("{}: the renderer is down, so it gets no graphic; its mesh and image are kept", elementName(entity));
		state.saidNoRenderer = true;
		if (payload.image && hasPixels(payload.image)) entity.getComponent<ElementMetadata>().size = payload.image->getDimensions();
		keepGeometry(entity, payload);
	}

	// The frames that may still read the graphic's buffers are done before they change.
	void settleFrames(const std::string& renderMode) {
		if (auto* mode = gui::findRenderMode(renderMode); mode && mode->hasWorkInFlight()) mode->synchronize(UINT64_MAX);
	}

	// The element's texture: a file's picture is uploaded once for every element showing it; a
	// picture the element was handed otherwise (a text's glyphs, which change) gets its own.
	void replaceTexture(vk::Graphic& graphic, const zy::Image& image, ElementMetadata& metadata, ElementState& state) {
		for (auto& texture : graphic.material.textures) texture.destroy(vk::settings::defaultDeferBufferDestroy);
		graphic.material.textures.clear();
		if (!state.sharedTexture.empty()) vk::textureShare::drop(state.sharedTexture, vk::settings::defaultDeferBufferDestroy);
		state.sharedTexture.clear();
		metadata.size = image.getDimensions();
		const auto make = [](vk::Texture2D& texture, const zy::Image& pixels) {
			// One level: GUI pictures show at about their size, and the smaller levels of a glyph
			// atlas would blend neighbouring glyphs into each other.
			texture.mips = 0;
			return texture.loadFromImage(pixels, vk::Texture::DefaultFormat, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		};
		auto& texture = graphic.material.textures.emplace_back();
		if (!image.sharedDecode()) {
			make(texture, image);
			return;
		}
		// One that could not be made leaves the element's texture empty, as a failed upload does.
		if (const auto* shared = vk::textureShare::hold(image, "gui", make, state.sharedTexture)) texture.aliasTexture(*shared);
	}

	// Attaches the graphic to its render mode with the mesh and the element's shaders.
	void attachGraphic(zy::Entity& entity, vk::Graphic& graphic, zy::Mesh& mesh, const ElementMetadata& metadata) {
		graphic.initialize(metadata.renderMode);
		graphic.initializeMesh(mesh, true);
		std::string suffix;
		if (const zy::Entity* scene = zy::instantiator::find(entity.getComponent<ElementState>().scene))
			suffix = gui::shaderSuffix(std::as_const(*scene).getComponent<zy::Serializer>());
		gui::ShaderPaths paths;
		{
			const auto documentLock = zy::document::lock(entity);
			paths = gui::shaderPaths(elementDocument(entity), suffix, zy::io::root);
		}
		graphic.material.initializeShaders({{paths.vertex, VK_SHADER_STAGE_VERTEX_BIT}, {paths.fragment, VK_SHADER_STAGE_FRAGMENT_BIT}}, "");
		if (graphic.material.hasShader("vertex")) {
			auto& shader = graphic.material.getShader("vertex");
			if (shader.valid()) gui::setEyeCount(shader.specializationConstants, shader.filename);
		}
		entity.getComponent<ElementState>().attached = true;
	}

	// The mesh again, in fresh buffers: kept ones would still be found first when the graphic
	// is recorded, and the new vertex count needs a new recording.
	void reuploadMesh(vk::Graphic& graphic, zy::Mesh& mesh, const ElementMetadata& metadata) {
		settleFrames(metadata.renderMode);
		graphic.Buffers::destroy(vk::settings::defaultDeferBufferDestroy);
		graphic.initializeMesh(mesh, true);
		if (graphic.hasPipeline(graphic.descriptor)) graphic.getPipeline().update(graphic, graphic.descriptor);
		if (auto* mode = gui::findRenderMode(metadata.renderMode)) mode->rerecord = true;
	}

	void updateElement(zy::Entity& entity, UpdatePayload& payload) {
		auto& metadata = entity.getComponent<ElementMetadata>();
		if (!elementRendererUp()) {
			keepWithoutGraphic(entity, payload);
			metadata.initialized = true;
			return;
		}
		auto& state = entity.getComponent<ElementState>();
		auto& graphic = entity.getComponent<vk::Graphic>();
		{
			const auto documentLock = zy::document::lock(entity);
			Json& document = elementDocument(entity);
			if (document.is_object()) graphic.descriptor.parse(document);
		}
		// An image without pixels (one that failed to load, an empty text's atlas) changes nothing.
		if (hasPixels(payload.image)) {
			if (state.attached) settleFrames(metadata.renderMode);
			replaceTexture(graphic, *payload.image, metadata, state);
			// The descriptor sets name the old texture (a new mesh below rewrites them anyway), and
			// recordings may hold the sets they replace.
			if (state.attached && !payload.mesh) {
				graphic.updatePipelines();
				if (auto* mode = gui::findRenderMode(metadata.renderMode)) mode->rerecord = true;
			}
		}
		if (payload.mesh) {
			if (state.attached) reuploadMesh(graphic, *payload.mesh, metadata);
			else attachGraphic(entity, graphic, *payload.mesh, metadata);
			// A mesh without vertices draws nothing at all.
			graphic.process = payload.mesh->vertex.count > 0;
		}
		keepGeometry(entity, payload);
		metadata.initialized = true;
	}

	// The image of a loaded asset: the bound entity's component, or the asset map's entry.
	zy::Image* imageOf(zy::Entity& entity, const zy::asset::Payload& payload) {
		if (!payload.component || (payload.uid == 0 && !payload.entity)) return &zy::asset::get<zy::Image>(payload.filename);
		zy::Entity* owner = payload.uid == entity.getUid() ? &entity : payload.uid ? zy::instantiator::find(payload.uid) : payload.entity;
		return owner ? &owner->getComponent<zy::Image>() : nullptr;
	}

	void imageLoaded(zy::Entity& entity, zy::asset::Payload& payload) {
		if (!zy::asset::isExpected(payload, zy::asset::Type::IMAGE)) return;
		if (!zy::asset::has(payload)) zy::asset::load(payload);
		zy::Image* image = imageOf(entity, payload);
		if (payload.failed || !hasPixels(image)) {
			ZY_LOG_WARNING("{}: image {} could not be loaded; the element shows nothing of it", elementName(entity), payload.filename);
			return;
		}
		auto& mesh = entity.getComponent<zy::Mesh>();
		gui::generateMesh(mesh, entity.getComponent<ElementMetadata>().color);
		{
			const auto documentLock = zy::document::lock(entity);
			Json& document = elementDocument(entity);
			if (document.is_object() && (!document.contains("cull mode") || document["cull mode"].is_null())) document["cull mode"] = "front";
		}
		entity.callHook("gui:Update.%UID%", UpdatePayload{false, &mesh, image});
	}

	// A click, a hover or a script's call arrived through the element's hook: its list of events
	// runs, or, without a list, the parent gets the same call.
	template <typename Event>
	void pointerEvent(zy::Entity& element, const char* kind, const char* hook, const Event& event) {
		const Dispatch dispatch;
		if (Dispatch::stopped()) return;
		const auto list = gui::events::list(element, kind);
		if (!list) {
			Dispatch::call([&] { element.getParent().callHook(hook, event); });
			return;
		}
		gui::events::run(element, *list, kind);
	}

	void clickElement(zy::Entity& entity, const pod::payloads::windowMouseClick& event) {
		auto& metadata = entity.getComponent<ElementMetadata>();
		if (gui::isEmpty(metadata.box)) return;
		const Dispatch dispatch;
		if (event.state == -1) {
			const auto size = gui::renderSize();
			metadata.clicked = gui::contains(metadata.box, gui::clickPoint(event, size.x, size.y));
			if (metadata.clicked) Dispatch::call([&] { entity.callHook("gui:Clicked.%UID%", event); });
		} else {
			metadata.clicked = false;
		}
		Dispatch::call([&] { entity.callHook("gui:Mouse.Clicked.%UID%", event); });
	}

	void hoverElement(zy::Entity& entity, zy::Timer<long long>& timer, const pod::payloads::windowMouseMoved& event) {
		auto& metadata = entity.getComponent<ElementMetadata>();
		if (gui::isEmpty(metadata.box)) return;
		const Dispatch dispatch;
		const auto size = gui::renderSize();
		metadata.hovered = gui::contains(metadata.box, gui::toGuiSpace(event.position, size.x, size.y));
		if (metadata.hovered) {
			// At most once a second, and only on moves; the timer starts a second early.
			timer.update();
			if (zy::Time<long long>{timer.end.value - timer.begin.value}.seconds() >= 1.0) {
				timer.reset();
				Dispatch::call([&] { entity.callHook("gui:Hovered.%UID%", event); });
			}
		}
		Dispatch::call([&] { entity.callHook("gui:Mouse.Moved.%UID%", event); });
	}

	void bindPointerHooks(zy::Entity& entity, const ElementMetadata& metadata) {
		zy::Entity* self = &entity;
		if (metadata.clickable) {
			entity.addHook("window:Mouse.Click", [self](pod::payloads::windowMouseClick& event) { clickElement(*self, event); });
			// Scripts and the console click an element by calling its hook with JSON.
			entity.addHook("gui:Clicked.%UID%", [self](ext::json::Value&) {
				const Dispatch dispatch;
				Dispatch::call([&] { self->callHook("gui:Clicked.%UID%", pod::payloads::windowMouseClick{}); });
			});
			entity.addHook("gui:Clicked.%UID%", [self](pod::payloads::windowMouseClick& event) { pointerEvent(*self, "click", "gui:Clicked.%UID%", event); });
		}
		if (metadata.hoverable) {
			zy::Timer<long long> timer;
			timer.start(zy::Time<long long>{-1'000'000, -6});
			entity.addHook("window:Mouse.Moved", [self, timer](pod::payloads::windowMouseMoved& event) mutable { hoverElement(*self, timer, event); });
			entity.addHook("gui:Hovered.%UID%", [self](pod::payloads::windowMouseMoved& event) { pointerEvent(*self, "hover", "gui:Hovered.%UID%", event); });
			entity.addHook("gui:Hovered.%UID%", [self](ext::json::Value& event) { pointerEvent(*self, "hover", "gui:Hovered.%UID%", event); });
		}
	}
}

void ext::GuiBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	document["color"] = zy::vector::encode(color);
	document["uv"] = zy::vector::encode(uv);
	document["depth"] = depth;
	document["mode"] = mode;
	document["renderMode"] = renderMode;
	document["scaling"] = scaling;
	document["clickable"] = clickable;
	document["clicked"] = clicked;
	document["hoverable"] = hoverable;
	document["hovered"] = hovered;
}

void ext::GuiBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	const Json& in = std::as_const(document);
	if (!in.is_object()) return;
	zy::vector::decode(in["color"], color);
	zy::vector::decode(in["uv"], uv);
	if (in["depth"].is_number()) depth = in["depth"].as<float>();
	if (in["mode"].is_number()) mode = gui::clampedUnsigned<std::uint64_t>(in["mode"], mode);
	if (in["renderMode"].is_string()) renderMode = in["renderMode"].get<std::string>();
	if (in["scaling"].is_string()) scaling = in["scaling"].get<std::string>();
	if (in["clickable"].is_boolean()) clickable = in["clickable"].get<bool>();
	if (in["hoverable"].is_boolean()) hoverable = in["hoverable"].get<bool>();
}

void ext::GuiBehavior::initialize(zy::Entity& entity) {
	auto& metadata = entity.getComponent<ElementMetadata>();
	entity.getComponent<zy::Serializer>();
	entity.getComponent<pod::Transform<float>>();
	entity.getComponent<zy::Mesh>();
	entity.getComponent<ElementState>().scene = zy::scene::getCurrentScene().getUid();

	zy::behaviorHooks::bindSerialization<ElementMetadata>(entity);
	{
		const auto documentLock = zy::document::lock(entity);
		metadata.deserialize(entity, entity.getComponent<zy::Serializer>());
	}
	zy::Entity* self = &entity;
	entity.addHook("gui:Update.%UID%", [self](UpdatePayload& payload) { updateElement(*self, payload); });
	entity.addHook("asset:Load.%UID%", [self](zy::asset::Payload& payload) { imageLoaded(*self, payload); });
	bindPointerHooks(entity, metadata);
}

// Its hold on a texture it shares with other elements goes with it.
void ext::GuiBehavior::destroy(zy::Entity& entity) {
	if (!entity.hasComponent<ElementState>()) return;
	auto& state = entity.getComponent<ElementState>();
	if (!state.sharedTexture.empty()) vk::textureShare::drop(state.sharedTexture, vk::settings::defaultDeferBufferDestroy);
	state.sharedTexture.clear();
}

void ext::GuiBehavior::tick(zy::Entity& entity) {
	auto& state = entity.getComponent<ElementState>();
	if (!state.graphic) {
		if (!entity.hasComponent<vk::Graphic>()) return;
		state.graphic = &entity.getComponent<vk::Graphic>();
	}
	if (!state.metadata) state.metadata = &entity.getComponent<ElementMetadata>();
	if (!state.transform) state.transform = &entity.getComponent<pod::Transform<float>>();
	if (!state.mesh) state.mesh = &entity.getComponent<zy::Mesh>();
	auto& metadata = *state.metadata;
	const zy::Mesh& mesh = *state.mesh;
	// A script may hand the element any mesh: one whose vertices have no positions has no box to hit.
	if (mesh.vertex.count > 0 && !gui::hasPositions(mesh)) {
		if (!state.saidNoPositions)
			ZY_LOG_ERROR("{}: its mesh has no \"position\" of floats; it is not placed, nor hit, until it gets one", elementName(entity));
		state.saidNoPositions = true;
		metadata.box = gui::emptyBox;
		return;
	}
	state.saidNoPositions = false;

	const auto& transform = *state.transform;
	pod::Matrix4f hit = zy::matrix::identity();
	if (vk::Buffer* buffer = state.block.find(state.graphic->material)) {
		const auto flat = zy::transform::flatten(transform);
		const auto size = gui::renderSize();
		gui::BlockSource source;
		source.mode = metadata.mode;
		source.own = &transform;
		source.flat = &flat;
		source.scale = gui::scaled(metadata.scaling, flat.scale, static_cast<float>(metadata.size.x), size.x, size.y);
		// The camera the frame draws with: the controller's own component keeps no current view.
		if (metadata.mode == 2 || metadata.mode == 3) source.camera = &zy::scene::getCamera(zy::scene::getController(zy::scene::getCurrentScene()));
		source.uv = metadata.uv;
		source.color = metadata.color;
		source.depth = metadata.depth;
		const auto block = gui::elementBlock(source);
		hit = block.matrices[0];
		gui::writeBlock(*buffer, &block, sizeof(block), gui::findRenderMode(state.graphic->descriptor.renderMode, state.reader));
	}
	metadata.box = gui::meshBox(mesh, hit).value_or(gui::emptyBox);
}
