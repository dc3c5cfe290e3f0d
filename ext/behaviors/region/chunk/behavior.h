#pragma once

#include <string>

#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// One ground chunk of a region: when its image arrives it becomes a flat textured square the
	// size of a region cell, drawn through the scene graph, with a static body of the same
	// square to stand on. Chunks of one image share its texture. A later image replaces the
	// texture, the square and the body; a chunk that goes gives back what it put into the
	// scene's graph storage.
	struct RegionChunkBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			// The chunk's cell ("region"."index").
			pod::Vector<int, 3> index{0, 0, 0};
			// The hold on the ground texture it shares with every chunk of its image; empty for none.
			std::string texture;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity&) {}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity& entity);
	};
}
