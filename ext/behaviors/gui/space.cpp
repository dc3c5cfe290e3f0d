/*
 * Turns pixels into GUI space and tests points against boxes there.
 */
#include "space.h"

#include <zy/ext/vulkan/settings.h>

// Written as negated comparisons so that a NaN edge also makes the box empty.
bool ext::gui::isEmpty(const Box& box) { return !(box.x <= box.z) || !(box.y <= box.w); }

bool ext::gui::contains(const Box& box, const pod::Vector<float, 2>& point) {
	return box.x <= point.x && point.x <= box.z && box.y <= point.y && point.y <= box.w;
}

pod::Vector<float, 2> ext::gui::toGuiSpace(const pod::Vector<int, 2>& pixel, float width, float height) {
	// On a width of 1920, pixel 0 gives -1 and pixel 960 gives 0; the last pixel, 1919, stays just
	// below +1.
	return {2.0f * static_cast<float>(pixel.x) / width - 1.0f, 2.0f * static_cast<float>(pixel.y) / height - 1.0f};
}

pod::Vector<float, 2> ext::gui::clickPoint(const pod::payloads::windowMouseClick& click, float width, float height) {
	if (click.invoker == "vr") return {static_cast<float>(click.position.x), static_cast<float>(click.position.y)};
	return toGuiSpace(click.position, width, height);
}

pod::Vector<float, 2> ext::gui::renderSize() {
	return {static_cast<float>(ext::vulkan::settings::width), static_cast<float>(ext::vulkan::settings::height)};
}
