#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <zy/utils/io/file.h>
#include <zy/utils/string/unicode.h>

namespace ext::freetype {
	// The one FreeType library of the process, started while the engine library loads.
	struct Library {
		bool initialized = false;
		FT_Library library = nullptr;

		Library();
		~Library();
		Library(const Library&) = delete;
		Library& operator=(const Library&) = delete;
	};
	extern Library library;

	// Holds one open font face and the font file's bytes, which the face reads from while it is
	// open; both move with the holder and go with it.
	struct Glyph {
		FT_Face face = nullptr;
		zy::io::Buffer bytes;
		// Pixel size, left and top of each padding refused for this face: a text's padding takes
		// many of its glyphs past their bound, and it is reported once.
		std::vector<std::array<std::uint64_t, 3>> refusedPaddings;

		Glyph() = default;
		~Glyph();
		Glyph(Glyph&& other) noexcept;
		Glyph& operator=(Glyph&& other) noexcept;
		Glyph(const Glyph&) = delete;
		Glyph& operator=(const Glyph&) = delete;
	};

	// Failures print one line on standard output ("Error #<text>: …") and return false.
	bool initialize();
	bool initialized();
	void terminate();

	// The font file is read through the engine's file layer (regular files only, links kept inside
	// the data root, its size bounded) and handed to FreeType as bytes: FreeType never opens a path.
	bool initialize(Glyph& holder, const std::string& path);
	Glyph initialize(const std::string& path);
	void destroy(Glyph& holder);

	void setPixelSizes(Glyph& holder, int height);
	void setPixelSizes(Glyph& holder, int width, int height);
	// Renders the face's current glyph again in the given mode.
	void setRenderMode(Glyph& holder, FT_Render_Mode mode);

	// Loads and renders one character into the face's glyph slot (8-bit coverage).
	bool load(Glyph& holder, unsigned long code);
	// The first character of the text.
	bool load(Glyph& holder, const zy::String& text);

	// FreeType's text for an error code; unknown codes read "no error".
	std::string getError(int code);
}
