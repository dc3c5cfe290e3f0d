#pragma once

#include <cstddef>
#include <string>

namespace zy {
	class Image;
}
namespace ext::vulkan {
	struct Texture2D;
}

// The chunks' ground textures, one per image file however many chunks show it: the first chunk
// holding an image makes its texture, the last one letting go releases it.
namespace ext::region::groundTextures {
	// The image file's texture, made from `image` when no chunk holds it yet; null when it could
	// not be made (then nothing is held).
	const ext::vulkan::Texture2D* hold(const std::string& filename, const zy::Image& image);
	// One holder of the file's texture fewer; with the last the texture is released once the
	// frames that may still use it are done.
	void drop(const std::string& filename);
	// Textures held now.
	std::size_t held();
}
