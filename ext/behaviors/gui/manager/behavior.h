#pragma once

#include <cstdint>

#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// Sits on the root entity of a GUI and owns the "Gui" render mode: an offscreen target that
	// every element draws into and that the swapchain pass blends over the frame. Keeps the GUI's
	// size in step with the window and writes the clock into the layer's blit shader every frame.
	struct GuiManagerBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = true;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			// Pixels: the configured window size at initialize, then every resize's.
			pod::Vector<std::uint32_t, 2> size{1, 1};
			// The tick has set the "Gui" mode up.
			bool renderModeAdded = false;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		// The blit shader's uniform block "UBO".
		struct BlitBlock {
			// zy::time::current, in seconds.
			float time = 0;
			float constants[3] = {1, 1, 0};
		};
		static_assert(sizeof(BlitBlock) == 16);

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity& entity);
		static void destroy(zy::Entity&) {}
	};
}
