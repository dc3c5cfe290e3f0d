#pragma once

#include <cstdint>
#include <string>

#include <zy/engine/object/entity.h>
#include <zy/utils/math/vector.h>

namespace zy {
	class Image;
	class Mesh;
	class Serializer;
}

namespace ext {
	namespace payloads {
		// What "gui:Update.%UID%" hands to an element: geometry and a texture from whoever makes
		// them (an image asset, the text behavior). Owned ones are deleted by the handler.
		struct GuiInitializationPayload {
			bool owned = false;
			zy::Mesh* mesh = nullptr;
			zy::Image* image = nullptr;
		};
	}

	// The object type of GUI elements: the object, element and text behaviors, in that order.
	class Gui : public zy::Entity {};

	// Makes an entity a GUI element: a textured quad (or the text behavior's glyphs) drawn in a
	// render mode's clip space by its transform, rescaled every frame to keep a pixel size or an
	// aspect, and answering clicks and hovers inside its on-screen box with hooks of its own and
	// the events its document lists. An element without a list passes the event to its parent.
	struct GuiBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			// The first "gui:Update.%UID%" was handled.
			bool initialized = false;
			float depth = 0;
			// 0 screen, 1 the transform's own model matrix, 2 camera view and projection, 3 projection only.
			std::uint64_t mode = 0;
			// Pixels of the last image handed to the element.
			pod::Vector<std::uint32_t, 2> size{0, 0};
			pod::Vector<float, 4> uv{0, 0, 1, 1};
			pod::Vector<float, 4> color{1, 1, 1, 1};
			std::string renderMode = "Gui";
			std::string scaling = "fixed";
			bool clickable = false;
			bool clicked = false;
			bool hoverable = false;
			bool hovered = false;
			// On screen, in GUI space; empty until a tick with a graphic measured it.
			pod::Vector<float, 4> box{1, 1, -1, -1};

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity& entity);
	};
}
