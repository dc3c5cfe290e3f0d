#include "behavior.h"

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "../../../engine/src/engine/object/load/document.h"
#include "chunk/behavior.h"

#include <cmath>
#include <utility>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::RegionBehavior>(); });

	using Json = ext::json::Value;
	using RegionMetadata = ext::RegionBehavior::Metadata;
	using ext::region::Cell;

	const char* const axes[] = {"x", "y", "z"};

	// The entry of component i as vectors are read: from an array by index, from an object by
	// "x", "y", "z" when it names any, else by key order; null when there is none.
	const Json& component(const Json& value, std::size_t i) {
		if (value.is_array()) return value[i];
		bool named = false;
		for (const char* axis : axes) named = named || value.contains(axis);
		if (named) return zy::document::member(value, axes[i]);
		std::size_t at = 0;
		for (const auto& member : value.items())
			if (at++ == i) return zy::document::view(member.value());
		return zy::document::none();
	}

	// A "range" or "size" from the document: each entry that is a number within [least, most]
	// is taken, a missing one keeps the current value, and anything else keeps it too with a
	// WARNING: no cell size, a negative or huge count would break the grid.
	void takeBounded(zy::Entity& entity, const Json& value, const char* key, pod::Vector3ui& field, unsigned least, unsigned most) {
		if (value.is_null()) return;
		if (!value.is_array() && !value.is_object()) {
			ZY_LOG_WARNING("Region {} ({}): \"{}\" holds {}, not three numbers; it stays {}", entity.getName(), entity.getUid(), key, value.type_name(),
				zy::vector::toString(field));
			return;
		}
		for (std::size_t i = 0; i < 3; ++i) {
			const Json& entry = component(value, i);
			if (entry.is_null()) continue;
			if (!entry.is_number()) {
				ZY_LOG_WARNING("Region {} ({}): \"{}\" {} is not a number; it stays {}", entity.getName(), entity.getUid(), key, axes[i], field[i]);
				continue;
			}
			const double wanted = entry.as<double>();
			const double whole = std::trunc(wanted);
			if (!(whole >= least && whole <= most)) {
				ZY_LOG_WARNING("Region {} ({}): \"{}\" {} of {} lies outside {} to {}; it stays {}", entity.getName(), entity.getUid(), key, axes[i], wanted,
					least, most, field[i]);
				continue;
			}
			field[i] = static_cast<unsigned>(whole);
		}
	}

	const pod::Vector3f& controllerPosition() {
		return zy::scene::getController(zy::scene::getCurrentScene()).getComponent<pod::Transform<float>>().position;
	}

	// Whether the chunk at P is beyond reach of p; every candidate and chunk asked about says so.
	bool outOfRange(const pod::Vector3f& p, const pod::Vector3f& P, const pod::Vector3f& E) {
		const float distance = zy::vector::length(zy::vector::subtract(P, p));
		const float reach = zy::vector::length(E);
		const bool out = distance > reach;
		ZY_LOG_DEBUG("{}\t\t||{} - {}|| > ||{}|| // ({} : {})", out ? "true" : "false", zy::vector::toString(p), zy::vector::toString(P),
			zy::vector::toString(E), distance, reach);
		return out;
	}

	bool coolingDown(const RegionMetadata& metadata) { return metadata.next >= 0 && metadata.next >= zy::time::current.load(); }

	// The chunk of the cell while it lives; an entry whose chunk is gone is dropped.
	zy::Entity* liveChunk(RegionMetadata& metadata, const Cell& cell) {
		const auto found = metadata.chunks.find(cell);
		if (found == metadata.chunks.end()) return nullptr;
		if (zy::Entity* chunk = zy::instantiator::find(found->second); chunk && !chunk->isMarked()) return chunk;
		metadata.chunks.erase(found);
		return nullptr;
	}
}

void ext::RegionBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	Json& region = document["region"];
	region["range"] = zy::vector::encode(range);
	region["size"] = zy::vector::encode(size);
	region["cooldown"] = cooldown;
}

void ext::RegionBehavior::Metadata::deserialize(zy::Entity& entity, zy::Serializer& document) {
	const Json& region = zy::document::member(std::as_const(document), "region");
	takeBounded(entity, zy::document::member(region, "range"), "range", range, 0, region::largestRange);
	takeBounded(entity, zy::document::member(region, "size"), "size", size, 1, region::largestSize);
	const Json& wait = zy::document::member(region, "cooldown");
	if (wait.is_number()) cooldown = wait.as<float>();
}

void ext::RegionBehavior::initialize(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	entity.getComponent<zy::Serializer>();
	zy::behaviorHooks::bindSerialization<Metadata>(entity);
	metadata.deserialize(entity, entity.getComponent<zy::Serializer>());
	entity.getComponent<pod::Transform<float>>();

	zy::Entity* self = &entity;
	entity.addHook("region:GenerateChunks.%UID%", [self] {
		ZY_LOG_DEBUG("GENERATE");
		generateChunks(*self);
	});
	entity.addHook("region:DegenerateChunks.%UID%", [self] {
		ZY_LOG_DEBUG("DEGENERATE");
		degenerateChunks(*self);
	});
	entity.addHook("region:Update.%UID%", [self] {
		generateChunks(*self);
		degenerateChunks(*self);
	});
	entity.addHook("controller:Ready", [self](Json&) {
		self->getComponent<Metadata>().ready = true;
		ZY_LOG_DEBUG("READY");
		self->queueHook("region:GenerateChunks.%UID%", 0.0f);
	});
}

void ext::RegionBehavior::tick(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	if (!metadata.ready) return;
	const Cell c = region::cellOf(controllerPosition(), metadata.size);
	if (zy::vector::equals(c, metadata.cell) && !metadata.chunks.empty()) return;
	if (coolingDown(metadata)) return;
	degenerateChunks(entity);
	generateChunks(entity);
	metadata.next = metadata.cooldown + zy::time::current.load();
}

void ext::RegionBehavior::generateChunks(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	if (coolingDown(metadata)) return;
	const pod::Vector3f p = controllerPosition();
	const Cell c = region::cellOf(p, metadata.size);
	const pod::Vector3f E = region::extent(metadata.range, metadata.size);
	region::forEachCandidate(c, metadata.range, [&](const Cell& q) {
		const pod::Vector3f P = region::chunkPosition(q, metadata.size);
		if (outOfRange(p, P, E)) return;
		if (liveChunk(metadata, q)) return;
		zy::Entity& chunk = entity.loadChild("/region-chunk.json", false);
		if (!chunk.hasComponent<RegionChunkBehavior::Metadata>()) chunk.addComponent(RegionChunkBehavior::Metadata{});
		{
			auto& document = chunk.getComponent<zy::Serializer>();
			if (!document.is_object()) document = Json::object();
			document["region"]["index"] = zy::vector::encode(q);
		}
		chunk.getComponent<pod::Transform<float>>().position = P;
		chunk.initialize();
		metadata.chunks[q] = chunk.getUid();
		ZY_LOG_DEBUG("Generated chunk: {} ({})", zy::vector::toString(q), chunk.getUid());
	});
	metadata.next = metadata.cooldown + zy::time::current.load();
	metadata.cell = c;
}

void ext::RegionBehavior::degenerateChunks(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	const pod::Vector3f p = controllerPosition();
	const pod::Vector3f E = region::extent(metadata.range, metadata.size);
	zy::stl::vector<Cell> going;
	for (auto it = metadata.chunks.begin(); it != metadata.chunks.end();) {
		zy::Entity* chunk = zy::instantiator::find(it->second);
		if (!chunk || chunk->isMarked()) {
			it = metadata.chunks.erase(it);
			continue;
		}
		if (outOfRange(p, region::chunkPosition(it->first, metadata.size), E)) going.push_back(it->first);
		++it;
	}
	for (const auto& cell : going) degenerateChunk(entity, cell);
}

void ext::RegionBehavior::degenerateChunk(zy::Entity& entity, const Cell& cell) {
	ZY_LOG_DEBUG("Degenerating: {}", zy::vector::toString(cell));
	auto& metadata = entity.getComponent<Metadata>();
	const auto found = metadata.chunks.find(cell);
	if (found == metadata.chunks.end()) return;
	const std::uint64_t uid = found->second;
	if (zy::Entity* chunk = zy::instantiator::find(uid); chunk && !chunk->isMarked()) chunk->queueDeletion();
	metadata.chunks.erase(found);
	ZY_LOG_DEBUG("Degenerated chunk: {} ({})", zy::vector::toString(cell), uid);
}

void ext::RegionBehavior::destroy(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	zy::stl::vector<Cell> cells;
	for (const auto& [cell, uid] : metadata.chunks) cells.push_back(cell);
	for (const auto& cell : cells) degenerateChunk(entity, cell);
	metadata.chunks.clear();
}
