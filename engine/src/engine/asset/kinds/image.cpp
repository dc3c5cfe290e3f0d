#include "kinds.h"

#include <zy/utils/image/image.h>

zy::asset::kinds::Store zy::asset::kinds::image(const Payload&, const std::string& path) {
	// 8-bit RGBA, bottom row first, as textures are uploaded. The decoder logs what it refuses.
	zy::Image image;
	if (!image.open(path, true)) return {};
	return putting(std::move(image));
}
