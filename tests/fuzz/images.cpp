// Image decoding: the bytes of an image file, decoded from memory as a downloaded or embedded
// image is (PNG and JPEG are read, anything else is refused), then flipped and padded.
//
// Input: the file's bytes.
// Seed tests: ^Image$
// Max length: 262144
#include "support/fuzz.h"

#include <cstdlib>

#include <zy/utils/image/image.h>
#include <zy/utils/io/console.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	// Small enough that the largest image a run may make stays quick to decode.
	zy::Image::maxDimension = 2048;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	zy::Image image;
	if (image.decode(data, size, size % 2 == 1)) {
		const auto& dimensions = image.getDimensions();
		// What the decoder reports must describe the buffer exactly: the renderer trusts it.
		if (image.getPixels().size() != std::size_t(dimensions.x) * dimensions.y * 4 || dimensions.x == 0 || dimensions.y == 0 ||
			dimensions.x > zy::Image::maxDimension || dimensions.y > zy::Image::maxDimension)
			std::abort();
		image.flip();
		image.padToPowerOfTwo();
	}
	zy::console::clear();
	return 0;
}
