#pragma once

#include <string_view>

#include <zy/utils/math/vector.h>

namespace ext::gui {
	// The scale an element is drawn at, from its transform's scale, its "scaling" and the width of
	// its image, on a render target of width x height pixels:
	// - "fixed", "fixed-x", "fixed-y": the image width in pixels on that axis (both axes take the
	//   width, so a "fixed" element is w x w pixels at scale 1);
	// - "relative", "relative-x", "relative-y": undoes the target's aspect on that axis;
	// - anything else ("none"): the scale as it is.
	pod::Vector<float, 3> scaled(std::string_view scaling, const pod::Vector<float, 3>& scale, float imageWidth, float width, float height);
}
