#include "behavior.h"

#include "../../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "../../../../engine/src/engine/object/load/document.h"
#include "../behavior.h"
#include "quad.h"

#include <utility>

#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/texture_share.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/static/initialization.h>

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::RegionChunkBehavior>(); });

	using Json = ext::json::Value;
	using ChunkMetadata = ext::RegionChunkBehavior::Metadata;
	using zy::document::member;

	// The image the request brought: the requester's component when it was stored there, else
	// the asset map's entry.
	const zy::Image& requestedImage(zy::Entity& chunk, const zy::asset::Payload& payload) {
		if (!payload.component || (payload.uid == 0 && !payload.entity)) return zy::asset::get<zy::Image>(payload.filename);
		zy::Entity* owner = payload.uid == chunk.getUid() ? &chunk : payload.uid ? zy::instantiator::find(payload.uid) : payload.entity;
		static const zy::Image none;
		return owner ? owner->getComponent<zy::Image>() : none;
	}

	// The region's cell size, or the defaults for a chunk without a region above it.
	pod::Vector3ui cellSize(zy::Entity& chunk) {
		zy::Entity* region = chunk.getParentPointer();
		if (region && region->hasComponent<ext::RegionBehavior::Metadata>()) return region->getComponent<ext::RegionBehavior::Metadata>().size;
		return ext::RegionBehavior::Metadata{}.size;
	}

	// What the document says of the body; the mass does not matter, a ground body is static.
	void readPhysics(zy::Entity& chunk, pod::Physics& physics) {
		const Json& settings = member(std::as_const(chunk.getComponent<zy::Serializer>()), "physics");
		for (auto [key, field] : {std::pair{"mass", &physics.mass}, {"friction", &physics.friction}, {"restitution", &physics.restitution}})
			if (const Json& value = member(settings, key); value.is_number()) *field = value.as<float>();
		zy::vector::decode(member(settings, "inertia"), physics.inertia);
		zy::vector::decode(member(settings, "gravity"), physics.gravity);
	}

	// The chunk's texture, shared with every chunk of the same image (its file's decode): the
	// image replaces the one a former image gave.
	void texture(zy::Entity& chunk, ChunkMetadata& metadata, ext::vulkan::Graphic& graphic, const zy::Image& image) {
		auto& textures = graphic.material.textures;
		for (auto& former : textures) former.destroy(ext::vulkan::settings::defaultDeferBufferDestroy);
		textures.clear();
		if (!metadata.texture.empty()) ext::vulkan::textureShare::drop(metadata.texture, ext::vulkan::settings::defaultDeferBufferDestroy);
		const auto make = [](ext::vulkan::Texture2D& made, const zy::Image& pixels) {
			return made.loadFromImage(pixels, ext::vulkan::Texture::DefaultFormat, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		};
		const ext::vulkan::Texture2D* shared = ext::vulkan::textureShare::hold(image, "ground", make, metadata.texture);
		if (!shared) {
			ZY_LOG_WARNING("Chunk {} ({}): its image {} made no texture", chunk.getName(), chunk.getUid(), image.getFilename());
			return;
		}
		textures.emplace_back().aliasTexture(*shared);
	}

	void imageLoaded(zy::Entity& chunk, zy::asset::Payload& payload) {
		if (!zy::asset::isExpected(payload, zy::asset::Type::IMAGE)) return;
		if (!zy::asset::has(payload)) zy::asset::load(payload);
		const zy::Image& image = requestedImage(chunk, payload);
		auto& transform = chunk.getComponent<pod::Transform<float>>();
		ZY_LOG_DEBUG("LOADING: {} // {}", payload.filename, zy::vector::toString(transform.position));
		if (payload.failed || image.getPixels().empty())
			ZY_LOG_WARNING("Chunk {} ({}): image {} could not be loaded; its ground is drawn without it", chunk.getName(), chunk.getUid(), payload.filename);

		auto& metadata = chunk.getComponent<ChunkMetadata>();
		auto& mesh = chunk.getComponent<zy::Mesh>();
		auto& physics = chunk.getComponent<pod::Physics>();
		auto& graphic = chunk.getComponent<ext::vulkan::Graphic>();
		const bool device = ext::vulkan::device.logicalDevice != VK_NULL_HANDLE;
		// What a former image's graph put into the storage goes before its texture does.
		zy::graph::release(chunk);
		if (device) texture(chunk, metadata, graphic, image);
		else ZY_LOG_DEBUG("Chunk {} ({}): no device, so no texture and no graph", chunk.getName(), chunk.getUid());

		// The body reads the mesh: a former body goes before the mesh it was made from.
		if (physics.body) ext::reactphysics::destroy(physics);
		ext::region::buildQuad(mesh, ext::region::halfCell(cellSize(chunk)));
		if (device) zy::graph::convert(chunk, false);
		readPhysics(chunk, physics);
		ext::reactphysics::create(chunk, mesh, false);
	}
}

void ext::RegionChunkBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	document["region"]["index"] = zy::vector::encode(index);
}

void ext::RegionChunkBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	zy::vector::decode(member(member(std::as_const(document), "region"), "index"), index);
}

void ext::RegionChunkBehavior::initialize(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	entity.getComponent<zy::Serializer>();
	entity.getComponent<pod::Transform<float>>();
	zy::Entity* self = &entity;
	entity.addHook("asset:Load.%UID%", [self](zy::asset::Payload& payload) { imageLoaded(*self, payload); });
	zy::behaviorHooks::bindSerialization<Metadata>(entity);
	metadata.deserialize(entity, entity.getComponent<zy::Serializer>());
}

// What the chunk's graph put into the storage goes back to it, then its hold on the shared
// ground texture.
void ext::RegionChunkBehavior::destroy(zy::Entity& entity) {
	zy::graph::release(entity);
	auto& metadata = entity.getComponent<Metadata>();
	if (!metadata.texture.empty()) vulkan::textureShare::drop(metadata.texture, vulkan::settings::defaultDeferBufferDestroy);
	metadata.texture.clear();
}
