#pragma once

#include <cstdint>

#include "cells.h"

#include <zy/utils/memory/allocator.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// Streams a world of ground chunks: one child per grid cell near the scene's controller,
	// each loaded from the entity document "/region-chunk.json", placed at its cell's corner and
	// told its cell ("region"."index"). Cells coming into range are loaded and cells falling out
	// of range removed, at most once per cooldown. Idle until the controller announces itself
	// ("controller:Ready").
	struct RegionBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			// Cells per axis; also sets the distance a chunk is kept within.
			pod::Vector3ui range{3, 1, 3};
			// World units per cell and axis.
			pod::Vector3ui size{32, 32, 32};
			// Seconds between updates.
			float cooldown = 5.0f;
			// No update runs until zy::time::current passes this.
			double next = 0;
			// The controller's cell at the last generation.
			region::Cell cell{0, 0, 0};
			bool ready = false;
			// The loaded chunks by cell, named by uid: a chunk removed elsewhere (a script, a
			// scene change) is only found gone.
			zy::stl::unordered_map<region::Cell, std::uint64_t, region::CellHash, region::CellEqual> chunks;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity& entity);

		// Loads the in-range cells of the window around the controller that have no chunk;
		// nothing during the cooldown.
		static void generateChunks(zy::Entity& entity);
		// Removes the chunks beyond reach of the controller, cooldown or not.
		static void degenerateChunks(zy::Entity& entity);
		static void degenerateChunk(zy::Entity& entity, const region::Cell& cell);
	};
}
