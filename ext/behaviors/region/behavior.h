#pragma once

#include <cstdint>
#include <limits>

#include "cells.h"

#include <zy/utils/memory/allocator.h>
#include <zy/utils/serialize/serializer.h>

namespace zy {
	class Entity;
}

namespace ext {
	// Streams a world of ground chunks: one child per grid cell near the scene's controller,
	// each loaded from the entity document "/region-chunk.json", placed at its cell's corner and
	// told its cell ("region"."index"). Cells coming into range are loaded and cells falling out
	// of range removed, at most once per cooldown: when the controller enters another cell, when
	// it has gone far enough for a cell left beyond reach to come within it, and when a chunk
	// was removed elsewhere. Idle until the controller announces itself ("controller:Ready").
	struct RegionBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		// One generation spread over frames: the window around the controller's cell walked
		// nearest first, a budget of chunks a frame, with the chunk document read once.
		struct Generation {
			bool running = false;
			region::CandidateWalk walk;
			// The chunk document as read when the generation began; unread when that failed.
			zy::Serializer document;
			bool read = false;
			std::size_t made = 0, beyond = 0, loaded = 0, frames = 0;
		};

		struct Metadata {
			// Cells per axis; also sets the distance a chunk is kept within.
			pod::Vector3ui range{3, 1, 3};
			// World units per cell and axis.
			pod::Vector3ui size{32, 32, 32};
			// Seconds between updates.
			float cooldown = 5.0f;
			// Chunks made in one frame at most: a large window is made over several frames.
			std::uint32_t budget = 64;
			// Chunks alive at once at most; the cells beyond get none.
			std::uint32_t limit = 512;
			// No update runs until zy::time::current passes this.
			double next = 0;
			// The controller's cell at the last generation (0 on the axes not streamed).
			region::Cell cell{0, 0, 0};
			// Where the controller stood (on the streamed axes) as the last generation began, and
			// how far it may go from there before a cell that generation found beyond reach could
			// come within it: the window is walked again then, though the cell is the same.
			pod::Vector3f origin{0, 0, 0};
			float slack = std::numeric_limits<float>::infinity();
			// When the chunks were last looked over for ones removed elsewhere: once a cooldown.
			double checked = 0;
			bool ready = false;
			// The loaded chunks by cell, named by uid: a chunk removed elsewhere (a script, a
			// scene change) is only found gone.
			zy::stl::unordered_map<region::Cell, std::uint64_t, region::CellHash, region::CellEqual> chunks;
			Generation generation;
			// The limit was reached once: said once.
			bool limitReported = false;
			// The uids of the chunks sent away that were not collected yet.
			zy::stl::vector<std::uint64_t> leaving;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity& entity);

		// Begins loading the in-range cells of the window around the controller that have no
		// chunk and makes this frame's share of them; nothing during the cooldown.
		static void generateChunks(zy::Entity& entity);
		// Removes the chunks beyond reach of the controller, cooldown or not.
		static void degenerateChunks(zy::Entity& entity);
		static void degenerateChunk(zy::Entity& entity, const region::Cell& cell);
		// Once chunks sent away were collected, gives the memory they freed back to the system.
		static void releaseLeftMemory(zy::Entity& entity);
	};
}
