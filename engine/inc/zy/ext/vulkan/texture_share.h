#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <zy/ext/vulkan/texture.h>

namespace zy {
	class Image;
}

// Textures made from one image's pixels, one for each way of making them however many hold it:
// what a file's decode gives every holder alike (GUI pictures, ground chunks) is uploaded once.
// The first holder makes the texture, the last one letting go releases it. Main thread only.
namespace ext::vulkan::textureShare {
	// Holds the texture `make` makes from the image's pixels for `use` (a name for how it makes
	// it), made when nobody holds one yet; `key` names the hold for drop. Null, with nothing
	// held, when the image has no pixels or `make` failed.
	const Texture2D* hold(const zy::Image& image, std::string_view use, const std::function<bool(Texture2D&, const zy::Image&)>& make, std::string& key);
	// One holder fewer; with the last the texture is destroyed as `defer` says.
	void drop(const std::string& key, bool defer);
	// Textures held now.
	std::size_t held();
}
