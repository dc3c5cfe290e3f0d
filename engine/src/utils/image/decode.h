#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zy/utils/image/image.h>
#include <zy/utils/memory/decoded.h>

namespace zy::image {
	// 8-bit RGBA rows, top row first; on failure the reason.
	struct Decoded {
		zy::Image::container_t pixels;
		std::uint32_t width = 0;
		std::uint32_t height = 0;
		std::string error;
		// What the pixels hold of the decoded assets' budget, when they were charged to it.
		zy::decoded::Charge charge;
		// What was damaged in an image that still decoded (a JPEG cut short: the rest of it
		// stays grey); empty for a sound one.
		std::string warning;
	};

	// The most bytes an image of at most `side` pixels a side may take, in its file or while it
	// decodes: 8 a pixel (uncompressed 16-bit RGBA) and a sixteenth more for the file's own
	// records; the largest 64-bit value when that does not fit.
	std::uint64_t bytesBound(std::uint64_t side);

	// Decodes a PNG or a JPEG whose width and height are each at most `limit`. With `charged`,
	// its pixels are taken from the decoded assets' budget once the header gave their size, before
	// any is decoded: pixels past the budget are refused, with the reason.
	bool decode(const std::uint8_t* data, std::size_t size, std::uint32_t limit, Decoded& out, bool charged = false);
}
