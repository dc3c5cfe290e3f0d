#pragma once

#include <zy/engine/object/entity.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/mode_memo.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/mesh/mesh.h>

#include "behavior.h"
#include "text/behavior.h"
#include "upload.h"

#include <string>

namespace ext::gui {
	// What an element keeps for itself between hooks and ticks.
	struct ElementState {
		// The scene current when the element was initialized: its document names the shader suffix.
		zy::Entity::uid_t scene = 0;
		// The graphic is attached to its render mode.
		bool attached = false;
		// Said once each.
		bool saidNoRenderer = false;
		bool saidNoPositions = false;
		// The hold on the texture of a file's picture it shares with other elements; empty for none.
		std::string sharedTexture;

		// What every tick reads, found once: a component keeps its address while it is stored.
		ext::GuiBehavior::Metadata* metadata = nullptr;
		pod::Transform<float>* transform = nullptr;
		zy::Mesh* mesh = nullptr;
		ext::vulkan::Graphic* graphic = nullptr;
		VertexBlock block{"UBO"};
		ext::vulkan::registry::ModeMemo reader;
	};

	// The same for the text behavior's tick.
	struct TextState {
		ext::vulkan::Graphic* graphic = nullptr;
		ext::GuiGlyphBehavior::Metadata* metadata = nullptr;
		VertexBlock block{"UBO_Glyph"};
		ext::vulkan::registry::ModeMemo reader;
	};
}
