// Fonts: a font file of any format the font library reads (outline fonts, bitmap fonts of 1 to
// 8 bits a pixel, embedded strikes), one character of it rendered into a glyph by code point
// and by text, with and without padding and the distance field.
//
// Input: a flag byte, a pixel-size byte, a code point (4 bytes, little-endian), then the font
// file's bytes. Flag bit 0 adds padding, bit 1 the engine's distance field, bit 2 also renders
// the character through the text path (with the library's distance field when bit 1 is set).
// Seed tests: Glyphs|FreeTypeWrapper
// Max length: 1048576
#include "support/fuzz.h"

#include <cstdlib>
#include <cstring>

#include <zy/ext/freetype/glyph.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/unicode.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	// Small enough that the largest glyph a run may render stays quick.
	zy::Image::maxDimension = 1024;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size < 6) return 0;
	const std::uint8_t flags = data[0];
	const unsigned pixels = data[1] % 128 + 1;
	std::uint32_t code = 0;
	std::memcpy(&code, data + 2, 4);
	code %= 0x110000;
	const std::string path = zy::fuzz::put("fonts/fuzz.font", zy::fuzz::text(data + 6, size - 6));

	zy::fuzz::watchOpens(true);
	ext::freetype::Glyph face;
	if (ext::freetype::initialize(face, path)) {
		zy::Glyph glyph;
		if (flags & 1) glyph.setPadding({2, 2});
		glyph.setSpread(2);
		glyph.useSdf((flags & 2) != 0);
		if (const std::uint8_t* bitmap = glyph.generate(face, code, pixels)) {
			// Every byte of the bitmap is read: a short buffer shows up under the sanitizer.
			const std::size_t bytes = std::size_t(glyph.getSize().x) * glyph.getSize().y;
			unsigned sum = 0;
			for (std::size_t i = 0; i < bytes; ++i) sum += bitmap[i];
			if (sum == 0xFFFFFFFFu) std::abort();
		}
		if (flags & 4) {
			zy::Glyph text;
			text.useSdf((flags & 2) != 0);
			const std::wstring character(1, static_cast<wchar_t>(code ? code : 'A'));
			if (const std::uint8_t* bitmap = text.generate(face, zy::String(character), pixels)) {
				const std::size_t bytes = std::size_t(text.getSize().x) * text.getSize().y;
				unsigned sum = 0;
				for (std::size_t i = 0; i < bytes; ++i) sum += bitmap[i];
				if (sum == 0xFFFFFFFFu) std::abort();
			}
		}
	}
	zy::fuzz::watchOpens(false);
	zy::console::clear();
	return 0;
}
