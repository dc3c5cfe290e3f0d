#pragma once

namespace ext::vulkan {
	// A drawable: GPU buffers made from a mesh, its material and pipelines. Also an entity component.
	class Graphic {
	public:
		// Releases the pipelines, material and GPU buffers.
		void destroy();

		// Cleared, the renderer leaves the graphic out of recording and drawing.
		bool process = true;
	};
}
