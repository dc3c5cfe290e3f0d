/*
 * Finds windows by their class and reads their pixels through Xlib into RGBA images. capture does
 * the reading and answers failure with an empty image; screenshot relies on that to decide whether
 * there is anything to save. Colours are taken apart by the masks the X server gives with the
 * image, so no fixed pixel layout is assumed.
 */
#include "support/screenshot.h"

#include <bit>
#include <cstdint>

#include <X11/Xutil.h>

#include <zy/utils/image/image.h>

namespace {
	// One 8-bit channel from a pixel value by its visual's mask.
	unsigned char channel(unsigned long pixel, unsigned long mask) {
		// A zero mask has no lowest set bit: the shift below would be the full width of the type,
		// which is undefined.
		if (!mask) return 0;
		const auto shift = std::countr_zero(mask);
		const auto bits = std::popcount(mask);
		const unsigned long value = (pixel & mask) >> shift;
		// Wider channels lose their low bits, narrower ones are moved up: mask 0xf800 has 5 bits,
		// so a full 31 becomes 31 << 3 = 248, not 255.
		return static_cast<unsigned char>(bits >= 8 ? value >> (bits - 8) : value << (8 - bits));
	}
}

zy::Image test::capture(Display* display, ::Window window) {
	zy::Image png;
	XWindowAttributes attributes{};
	// XGetImage raises an X error on an unmapped window, so the state is checked first.
	if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return png;
	XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
		static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
	if (!image) return png;

	const auto width = static_cast<unsigned>(image->width), height = static_cast<unsigned>(image->height);
	zy::Image::container_t rgba(static_cast<std::size_t>(width) * height * 4);
	for (unsigned y = 0; y < height; ++y) {
		for (unsigned x = 0; x < width; ++x) {
			const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
			auto* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
			out[0] = channel(pixel, image->red_mask);
			out[1] = channel(pixel, image->green_mask);
			out[2] = channel(pixel, image->blue_mask);
			// The alpha is set opaque here, not read from the window.
			out[3] = 255;
		}
	}
	XDestroyImage(image);
	png.loadFromBuffer(rgba, {width, height}, 8, 4);
	return png;
}

bool test::screenshot(Display* display, ::Window window, const std::string& pngPath) {
	const zy::Image image = capture(display, window);
	return !image.getPixels().empty() && image.save(pngPath);
}

std::set<::Window> test::clientWindows(Display* display, bool viewableOnly) {
	std::set<::Window> found;
	::Window rootWindow, parent, *children = nullptr;
	unsigned count = 0;
	// Only direct children of the root are listed; windows nested deeper are not searched.
	if (!XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count)) return found;
	for (unsigned i = 0; i < count; ++i) {
		XClassHint hint{};
		if (!XGetClassHint(display, children[i], &hint)) continue;
		if (hint.res_class && std::string(hint.res_class) == "zy") {
			XWindowAttributes attributes{};
			XGetWindowAttributes(display, children[i], &attributes);
			if (!viewableOnly || attributes.map_state == IsViewable) found.insert(children[i]);
		}
		// Xlib allocates both strings for the caller, so they are released for windows of other
		// classes too.
		if (hint.res_name) XFree(hint.res_name);
		if (hint.res_class) XFree(hint.res_class);
	}
	if (children) XFree(children);
	return found;
}
