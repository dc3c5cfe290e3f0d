#pragma once

#include <limits>

#include <zy/platform/payloads.h>
#include <zy/utils/math/vector.h>

// GUI space: a GUI element's vertices land straight in the clip space of its render mode, x from
// -1 (left) to +1 (right) and y from -1 (top) to +1 (bottom). Window pixels map to it through the
// renderer's width and height.
namespace ext::gui {
	// (min x, min y, max x, max y). A box whose min lies above its max on either axis is empty:
	// nothing is inside it.
	using Box = pod::Vector<float, 4>;
	inline constexpr float farthest = std::numeric_limits<float>::max();
	inline constexpr Box emptyBox{farthest, farthest, -farthest, -farthest};

	bool isEmpty(const Box& box);
	// Points on the edges count as inside.
	bool contains(const Box& box, const pod::Vector<float, 2>& point);

	pod::Vector<float, 2> toGuiSpace(const pod::Vector<int, 2>& pixel, float width, float height);
	// Where a click is tested: a click invoked by "vr" is in GUI space already.
	pod::Vector<float, 2> clickPoint(const pod::payloads::windowMouseClick& click, float width, float height);
	// The renderer's size in pixels, as floats.
	pod::Vector<float, 2> renderSize();
}
