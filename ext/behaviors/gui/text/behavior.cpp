/*
 * Keeps an element's text mesh in step with its settings. They arrive through deserialize, which
 * compares a key of the text and glyph settings from before and after, and calls the UpdateText
 * hook when it changed. That hook reads colour tags, lays out the glyphs, builds atlas and mesh,
 * and passes them to the element through gui:Update. Shader settings take a shorter way: tick
 * copies them from the metadata into the uniform buffer. The entity's own document is read and
 * written under its lock, and the hooks are called outside it.
 */
#include "behavior.h"

#include "../../../../engine/src/engine/object/load/document.h"
#include "../behavior.h"
#include "../state.h"
#include "../upload.h"
#include "block.h"
#include "glyphs.h"
#include "layout.h"
#include "mesh.h"

#include <utility>

#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/numeric.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/mesh/atlas.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/static/initialization.h>

ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::GuiGlyphBehavior>(); });

namespace {
	namespace gt = ext::gui::text;
	using Json = ext::json::Value;
	using TextMetadata = ext::GuiGlyphBehavior::Metadata;

	// Covers what the bitmaps and the layout depend on. Scale, weight, stroke and range are left
	// out, so changing weight from 0.45 to 0.6 gives the same key.
	std::uint64_t textKey(const TextMetadata& metadata) { return gt::settingsKey(gt::hashText(metadata.string), metadata); }

	// What "gui:UpdateText.%UID%" does: the text laid out again, its atlas and mesh made anew and
	// handed to the element.
	void rebuildText(zy::Entity& entity, const Json& request) {
		const auto& metadata = entity.getComponent<TextMetadata>();
		auto& element = entity.getComponent<ext::GuiBehavior::Metadata>();
		const Json& asked = zy::document::member(request, "string");
		const Json& font = zy::document::member(request, "font");
		std::string string = asked.is_string() ? asked.get<std::string>() : std::string();
		// A request with a missing, mistyped or empty string redraws the stored text.
		if (string.empty()) string = metadata.string;
		// The font asked for serves the layout and the atlas alike.
		TextMetadata settings = metadata;
		// Written to the copy, so the request's font serves this rebuild while the stored metadata
		// keeps its own.
		if (font.is_string()) settings.font = font.get<std::string>();

		auto& store = gt::glyphs();
		auto& face = store.font(zy::io::inRoot("fonts/") + settings.font);
		const gt::GlyphSource glyphOf = [&](std::uint64_t code) -> const zy::Glyph& { return store.glyph(face, code, settings); };

		const pod::Vector<float, 3> base{element.color.x, element.color.y, element.color.z};
		const auto tagged = gt::readColourTags(string, base);
		const auto laid = gt::layout(gt::utf16(tagged.text), tagged.colors, base, glyphOf);
		if (laid.dropped)
			ZY_LOG_WARNING("GUI text {} ({}): {} glyphs past the first {} are left out; one text holds no more", entity.getName(), entity.getUid(),
				laid.dropped, gt::maxBoxes);

		// The quads are already sized as fractions of the reference size, so ext::gui::scaled must
		// pass the transform's scale through unchanged.
		element.scaling = "none";
		auto& atlas = entity.getComponent<zy::Atlas>();
		auto& mesh = entity.getComponent<zy::Mesh>();
		gt::build(laid.boxes, glyphOf, settings.sdf, atlas, mesh);
		if (settings.sdf) {
			// The lock ends with this block, before the hook below is called.
			const auto documentLock = zy::document::lock(entity);
			auto& document = entity.getComponent<zy::Serializer>();
			// A null document becomes an object so that the keys can be set; one of another type
			// is left alone.
			if (document.is_null()) document = Json::object();
			if (document.is_object()) {
				document["shaders"]["vertex"] = zy::io::inRoot("shaders/gui/text/vert.spv");
				document["shaders"]["fragment"] = zy::io::inRoot("shaders/gui/text/frag.spv");
			}
		}
		// Comes last: the payload points at the mesh and the atlas, which must be complete by
		// then.
		entity.callHook("gui:Update.%UID%", ext::payloads::GuiInitializationPayload{false, &mesh, &atlas.getAtlas()});
	}

	// The entity's document as it is now. A deserialize that changes the text calls its rebuild,
	// which must not run under the document's lock: it reads from a copy.
	zy::Serializer textDocumentCopy(zy::Entity& entity) {
		// The returned copy is made before the lock is released.
		const auto documentLock = zy::document::lock(entity);
		return entity.getComponent<zy::Serializer>();
	}

	void bindTextSerialization(zy::Entity& entity) {
		zy::Entity* self = &entity;
		entity.addHook("object:Serialize.%UID%", [self] {
			const auto documentLock = zy::document::lock(*self);
			self->getComponent<TextMetadata>().serialize(*self, self->getComponent<zy::Serializer>());
		});
		entity.addHook("object:Serialize.%UID%", [self](ext::json::Value& payload) {
			zy::Serializer document(payload);
			self->getComponent<TextMetadata>().serialize(*self, document);
			// The Serializer is a separate copy of the payload, so its keys have to be written
			// back.
			payload = document;
		});
		entity.addHook("object:Deserialize.%UID%", [self] {
			zy::Serializer document = textDocumentCopy(*self);
			self->getComponent<TextMetadata>().deserialize(*self, document);
		});
		entity.addHook("object:Deserialize.%UID%", [self](ext::json::Value& payload) {
			zy::Serializer document(payload);
			self->getComponent<TextMetadata>().deserialize(*self, document);
		});
	}
}

void ext::GuiGlyphBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	document["string"] = string;
	document["font"] = font;
	document["sdf"] = sdf;
	document["spread"] = spread;
	document["scale"] = scale;
	document["weight"] = weight;
	document["padding"] = zy::vector::encode(padding);
	document["stroke"] = zy::vector::encode(stroke);
	document["range"] = zy::vector::encode(range);
}

void ext::GuiGlyphBehavior::Metadata::deserialize(zy::Entity& entity, zy::Serializer& document) {
	// Taken before a field changes, to compare with the key after the reads.
	const std::uint64_t before = textKey(*this);
	const Json& in = std::as_const(document);
	using zy::document::member;
	if (member(in, "string").is_string()) string = member(in, "string").get<std::string>();
	if (member(in, "font").is_string()) font = member(in, "font").get<std::string>();
	if (member(in, "sdf").is_boolean()) sdf = member(in, "sdf").get<bool>();
	if (member(in, "spread").is_number()) spread = member(in, "spread").as<float>();
	if (member(in, "scale").is_number()) scale = member(in, "scale").as<float>();
	if (member(in, "weight").is_number()) weight = member(in, "weight").as<float>();
	zy::vector::decode(member(in, "padding"), padding);
	zy::vector::decode(member(in, "stroke"), stroke);
	zy::vector::decode(member(in, "range"), range);
	if (textKey(*this) == before) return;
	Json request = Json::object();
	request["string"] = string;
	entity.callHook("gui:UpdateText.%UID%", request);
}

void ext::GuiGlyphBehavior::initialize(zy::Entity& entity) {
	auto& metadata = entity.getComponent<TextMetadata>();
	zy::Entity* self = &entity;
	// Added before the deserialize below, which calls this hook for the first build. With the
	// default empty string and unchanged glyph settings, nothing is built.
	entity.addHook("gui:UpdateText.%UID%", [self](ext::json::Value& request) { rebuildText(*self, request); });
	bindTextSerialization(entity);
	zy::Serializer document = textDocumentCopy(entity);
	metadata.deserialize(entity, document);
}

void ext::GuiGlyphBehavior::tick(zy::Entity& entity) {
	auto& state = entity.getComponent<ext::gui::TextState>();
	// The graphic can appear later than this behavior, so each tick looks for it until it is there
	// and then keeps the pointer.
	if (!state.graphic) {
		if (!entity.hasComponent<ext::vulkan::Graphic>()) return;
		state.graphic = &entity.getComponent<ext::vulkan::Graphic>();
	}
	ext::vulkan::Buffer* buffer = state.block.find(state.graphic->material);
	if (!buffer) return;
	if (!state.metadata) state.metadata = &entity.getComponent<TextMetadata>();
	const auto block = gt::glyphBlock(*state.metadata);
	ext::gui::writeBlock(*buffer, &block, sizeof(block), ext::gui::findRenderMode(state.graphic->descriptor.renderMode, state.reader));
}

ext::gui::text::GlyphBlock ext::gui::text::glyphBlock(const ext::GuiGlyphBehavior::Metadata& metadata) {
	// The padding member is zeroed by its initializer, so all 48 bytes handed to writeBlock are
	// defined.
	GlyphBlock block;
	block.stroke = metadata.stroke;
	block.range = metadata.range;
	// The same conversion as in GlyphStore::glyph, so the shader and the bitmaps work with one
	// spread.
	block.spread = zy::math::convert<std::int32_t>(metadata.spread);
	block.weight = metadata.weight;
	block.scale = metadata.scale;
	return block;
}
