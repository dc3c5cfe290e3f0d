#pragma once

#include <string>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// A skinned, textured model made from raw buffer files named under the document's "migoto"
	// ("root" folder, "ib_buffer", "pos_buffer", "texcoord_buffer", "weight_buffer",
	// "albedo_path"), turned into a scene graph; once the graph exists it asks for its start
	// animation. Registered under its historical name "CraetureBehavior".
	struct CraetureBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			// Sent once the graph exists; empty afterwards.
			std::string animation = "idle";

			void serialize(zy::Entity&, zy::Serializer&) {}
			void deserialize(zy::Entity&, zy::Serializer&) {}
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
}
