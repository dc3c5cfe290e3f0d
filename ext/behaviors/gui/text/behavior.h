#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// Gives a GUI element a line or block of text: laid out from font glyphs (signed-distance
	// fields by default, cached for the whole process), packed into an atlas, and handed to the
	// element behavior as a quad per glyph. "${#RRGGBB}" tags colour the characters after them.
	// Every frame the text shader's outline and weight settings are written into "UBO_Glyph".
	struct GuiGlyphBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			// A file under the data root's "/fonts/".
			std::string font = "Coolvetica.ttf";
			// UTF-8.
			std::string string;
			bool sdf = true;
			// Pixel height the glyphs are rendered at; not a document key.
			float size = 96;
			// Distance-field spread, used as a whole number.
			float spread = 2;
			// Border around each glyph bitmap, in pixels.
			pod::Vector<std::uint32_t, 2> padding{2, 2};
			// Text shader settings: they take effect without a rebuild.
			float scale = 1.5f;
			float weight = 0.45f;
			pod::Vector<float, 4> stroke{0, 0, 0, 1};
			pod::Vector<std::int32_t, 2> range{-1, -1};

			void serialize(zy::Entity& entity, zy::Serializer& document);
			// A change of the text or of a glyph setting rebuilds the text.
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
}
