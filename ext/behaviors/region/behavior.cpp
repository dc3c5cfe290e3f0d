#include "behavior.h"

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "../../../engine/src/engine/object/load/document.h"
#include "chunk/behavior.h"
#include "freed_memory.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
	const char* const chunkDocument = "/region-chunk.json";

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

	// A count ("budget", "limit") from the document: a whole number within [least, most] is taken;
	// anything else keeps the current value with a WARNING.
	void takeCount(zy::Entity& entity, const Json& value, const char* key, std::uint32_t& field, std::uint32_t least, std::uint32_t most) {
		if (value.is_null()) return;
		const double wanted = value.is_number() ? value.as<double>() : -1;
		if (!value.is_number() || !(std::trunc(wanted) >= least && std::trunc(wanted) <= most)) {
			ZY_LOG_WARNING("Region {} ({}): \"{}\" holds {}, not a number from {} to {}; it stays {}", entity.getName(), entity.getUid(), key,
				value.is_number() ? fmt::format("{}", wanted) : std::string(value.type_name()), least, most, field);
			return;
		}
		field = static_cast<std::uint32_t>(std::trunc(wanted));
	}

	// As the frame began: a player without a body moves its transform on a worker meanwhile.
	pod::Vector3f controllerPosition() {
		return zy::scene::getTransform(zy::scene::getController(zy::scene::getCurrentScene())).position;
	}

	// How far the chunk at P is from p, along the streamed axes: beyond reach past |E| (the
	// region's reach). A cell beyond it is counted only in a generation's summary: a large window
	// asks it of millions of cells.
	float reachDistance(const RegionMetadata& metadata, const pod::Vector3f& p, const pod::Vector3f& P) {
		return zy::vector::length(ext::region::streamed(zy::vector::subtract(P, p), metadata.range));
	}
	float reach(const RegionMetadata& metadata) { return zy::vector::length(ext::region::extent(metadata.range, metadata.size)); }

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
	region["budget"] = budget;
	region["limit"] = limit;
}

void ext::RegionBehavior::Metadata::deserialize(zy::Entity& entity, zy::Serializer& document) {
	const Json& region = zy::document::member(std::as_const(document), "region");
	takeBounded(entity, zy::document::member(region, "range"), "range", range, 0, region::largestRange);
	takeBounded(entity, zy::document::member(region, "size"), "size", size, 1, region::largestSize);
	const Json& wait = zy::document::member(region, "cooldown");
	if (wait.is_number()) cooldown = wait.as<float>();
	takeCount(entity, zy::document::member(region, "budget"), "budget", budget, 1, region::largestBudget);
	takeCount(entity, zy::document::member(region, "limit"), "limit", limit, 1, region::largestLimit);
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

namespace {
	// Candidates looked at in one frame at most, made or not: a window of millions of cells is
	// walked over many frames.
	constexpr std::size_t candidatesPerFrame = 4096;

	zy::Entity& loadChunk(zy::Entity& region, ext::RegionBehavior::Generation& generation) {
		// A document that could not be read is asked for again, so that each chunk fails as a
		// single load does.
		if (!generation.read) return region.loadChild(chunkDocument, false);
		return region.loadChild(generation.document, false);
	}

	// This frame's share of the running generation: up to `budget` chunks, and the summary once
	// the window is done or the limit reached.
	void continueGeneration(zy::Entity& entity) {
		auto& metadata = entity.getComponent<RegionMetadata>();
		auto& generation = metadata.generation;
		if (!generation.running) return;
		++generation.frames;
		const pod::Vector3f p = controllerPosition();
		const float E = reach(metadata);
		const float strayed = reachDistance(metadata, metadata.origin, p);
		std::size_t made = 0;
		bool done = false, full = false;
		for (std::size_t looked = 0; looked < candidatesPerFrame && made < metadata.budget; ++looked) {
			Cell q;
			if (!generation.walk.next(q)) {
				done = true;
				break;
			}
			const pod::Vector3f P = ext::region::chunkPosition(q, metadata.size);
			if (const float distance = reachDistance(metadata, p, P); distance > E) {
				++generation.beyond;
				// Beyond reach from anywhere within this of the origin (triangle inequality).
				metadata.slack = std::min(metadata.slack, distance - E - strayed);
				continue;
			}
			if (liveChunk(metadata, q)) {
				++generation.loaded;
				continue;
			}
			if (metadata.chunks.size() >= metadata.limit) {
				full = done = true;
				break;
			}
			zy::Entity& chunk = loadChunk(entity, generation);
			if (!chunk.hasComponent<ext::RegionChunkBehavior::Metadata>()) chunk.addComponent(ext::RegionChunkBehavior::Metadata{});
			{
				auto& document = chunk.getComponent<zy::Serializer>();
				if (!document.is_object()) document = Json::object();
				document["region"]["index"] = zy::vector::encode(q);
			}
			chunk.getComponent<pod::Transform<float>>().position = P;
			chunk.initialize();
			metadata.chunks[q] = chunk.getUid();
			++made;
			ZY_LOG_DEBUG("Generated chunk: {} ({})", zy::vector::toString(q), chunk.getUid());
		}
		generation.made += made;
		if (full && !metadata.limitReported) {
			ZY_LOG_WARNING("Region {} ({}): {} chunks are alive, its \"limit\"; cells further from the controller get none until chunks go", entity.getName(),
				entity.getUid(), metadata.chunks.size());
			metadata.limitReported = true;
		}
		if (!done) return;
		ZY_LOG_DEBUG("Region {} ({}): generated {} chunks around {} in {} frames; {} cells beyond reach, {} loaded already{}", entity.getName(), entity.getUid(),
			generation.made, zy::vector::toString(metadata.cell), generation.frames, generation.beyond, generation.loaded, full ? ", stopped at the limit" : "");
		generation = {};
	}

	// Whether the window wants walking again though the controller stayed in its cell: it went
	// far enough for a cell the last walk left beyond reach to come within it, or a chunk was
	// removed elsewhere (looked for once a cooldown). Not while a walk is under way.
	bool windowChanged(RegionMetadata& metadata, const pod::Vector3f& p) {
		if (metadata.generation.running) return false;
		if (reachDistance(metadata, metadata.origin, p) >= metadata.slack) return true;
		const double now = zy::time::current.load();
		if (now < metadata.checked + metadata.cooldown) return false;
		metadata.checked = now;
		for (const auto& [cell, uid] : metadata.chunks) {
			const zy::Entity* chunk = zy::instantiator::find(uid);
			if (!chunk || chunk->isMarked()) return true;
		}
		return false;
	}
}

void ext::RegionBehavior::tick(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	releaseLeftMemory(entity);
	if (!metadata.ready) return;
	const pod::Vector3f p = controllerPosition();
	const Cell c = region::windowCell(p, metadata.range, metadata.size);
	if (coolingDown(metadata) || (zy::vector::equals(c, metadata.cell) && !metadata.chunks.empty() && !windowChanged(metadata, p))) {
		continueGeneration(entity);
		return;
	}
	degenerateChunks(entity);
	generateChunks(entity);
	metadata.next = metadata.cooldown + zy::time::current.load();
}

void ext::RegionBehavior::generateChunks(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	if (coolingDown(metadata)) return;
	const pod::Vector3f p = controllerPosition();
	const Cell c = region::windowCell(p, metadata.range, metadata.size);
	// A generation still running gives way to the one around the controller's cell now.
	auto& generation = metadata.generation;
	generation = {};
	generation.running = true;
	generation.walk = region::CandidateWalk(c, metadata.range);
	const std::string filename = entity.resolveURI(chunkDocument);
	generation.read = !filename.empty() && generation.document.readFromFile(filename);
	if (generation.read) zy::document::stampSource(generation.document, filename);
	metadata.next = metadata.cooldown + zy::time::current.load();
	metadata.cell = c;
	metadata.origin = region::streamed(p, metadata.range);
	metadata.slack = std::numeric_limits<float>::infinity();
	continueGeneration(entity);
}

void ext::RegionBehavior::degenerateChunks(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	const pod::Vector3f p = controllerPosition();
	const float E = reach(metadata);
	zy::stl::vector<Cell> going;
	for (auto it = metadata.chunks.begin(); it != metadata.chunks.end();) {
		zy::Entity* chunk = zy::instantiator::find(it->second);
		if (!chunk || chunk->isMarked()) {
			it = metadata.chunks.erase(it);
			continue;
		}
		if (reachDistance(metadata, p, region::chunkPosition(it->first, metadata.size)) > E) going.push_back(it->first);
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
	if (zy::Entity* chunk = zy::instantiator::find(uid); chunk && !chunk->isMarked()) {
		chunk->queueDeletion();
		metadata.leaving.push_back(uid);
	}
	metadata.chunks.erase(found);
	ZY_LOG_DEBUG("Degenerated chunk: {} ({})", zy::vector::toString(cell), uid);
}

// Once per generation: the chunks it sent away are collected by the next collection together.
void ext::RegionBehavior::releaseLeftMemory(zy::Entity& entity) {
	auto& leaving = entity.getComponent<Metadata>().leaving;
	const std::size_t before = leaving.size();
	std::erase_if(leaving, [](std::uint64_t uid) { return zy::instantiator::find(uid) == nullptr; });
	const std::size_t gone = before - leaving.size();
	if (!gone) return;
	ZY_LOG_DEBUG("Region {} ({}): {} chunks collected", entity.getName(), entity.getUid(), gone);
	region::freedMemory::giveBack();
}

void ext::RegionBehavior::destroy(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	metadata.generation = {};
	zy::stl::vector<Cell> cells;
	for (const auto& [cell, uid] : metadata.chunks) cells.push_back(cell);
	for (const auto& cell : cells) degenerateChunk(entity, cell);
	metadata.chunks.clear();
}
